/*
 * Builds the download error window from its layout and binds retry, cancel and close. Each click
 * either starts a new try through the HelperUpdateManager or ends the program. Create must run
 * before Show, and SetManager before any click. Without a manager, retry only hides the window and
 * the quit skips the result report. Show ends the program at once when the window or its ending
 * buttons are missing.
 */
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
  const bool cancel =
      event_helper_.AttachEventByName(element_, CVLStringW(L"cancelBtn"), kClickEvent, &UpgradeErrorWnd::OnCancelClick);
  const bool close =
      event_helper_.AttachEventByName(element_, CVLStringW(L"closeBtn"), kClickEvent, &UpgradeErrorWnd::OnCloseClick);
  // Retry alone cannot end the program, so only cancel or close decide whether the window may be
  // shown.
  can_end_ = cancel || close;
  element_->PrepareLayout();
  element_->PreparePlacement();
}

void UpgradeErrorWnd::SetManager(HelperUpdateManager* manager) { manager_ = manager; }

void UpgradeErrorWnd::Show() {
  if (element_ && can_end_) {
    element_->ShowWindow(SW_SHOW);
    return;
  }
  // Without the window, or without a button that ends it, the program would
  // wait for a click that can never come: end as cancel does.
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
