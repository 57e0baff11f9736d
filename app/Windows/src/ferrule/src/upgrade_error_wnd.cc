#include "upgrade_error_wnd.h"

#include <windows.h>

#include "helper_update_manager.h"
#include "kv_element_helper.h"
#include "vl_string.h"

namespace {

constexpr wchar_t kErrorLayout[] = L"platformxtml:OutlookHelperErrorWnd.xml|OutlookHelperErrorWnd";
constexpr LONG kClickEvent = 4099;

}  // namespace

UpgradeErrorWnd::UpgradeErrorWnd() : event_helper_(this) {}

UpgradeErrorWnd::~UpgradeErrorWnd() = default;

void UpgradeErrorWnd::Create() {
  CreateKvElementByXtml<IKvWindowElement>(kErrorLayout, &element_);
  if (!element_) return;
  event_helper_.AttachEventByName(element_, CVLStringW(L"retryBtn"), kClickEvent, &UpgradeErrorWnd::OnRetryClick);
  event_helper_.AttachEventByName(element_, CVLStringW(L"cancelBtn"), kClickEvent, &UpgradeErrorWnd::OnCancelClick);
  event_helper_.AttachEventByName(element_, CVLStringW(L"closeBtn"), kClickEvent, &UpgradeErrorWnd::OnCloseClick);
  element_->PrepareLayout();
  element_->PreparePlacement();
}

void UpgradeErrorWnd::SetManager(HelperUpdateManager* manager) { manager_ = manager; }

void UpgradeErrorWnd::Show() {
  if (element_) {
    element_->ShowWindow(SW_SHOW);
    return;
  }
  // Without the window nobody can choose retry or cancel: end as cancel does,
  // rather than wait for a click that can never come.
  ReportAndQuit();
}

void UpgradeErrorWnd::Hide() {
  if (element_) element_->ShowWindow(SW_HIDE);
}

void UpgradeErrorWnd::OnRetryClick(LONG_PTR /*param*/) {
  Hide();
  if (manager_) manager_->Retry();
}

void UpgradeErrorWnd::OnCancelClick(LONG_PTR /*param*/) {
  Hide();
  ReportAndQuit();
}

void UpgradeErrorWnd::OnCloseClick(LONG_PTR /*param*/) {
  Hide();
  ReportAndQuit();
}

void UpgradeErrorWnd::ReportAndQuit() {
  if (manager_) manager_->EventResultReport();
  PostQuitMessage(18);
}
