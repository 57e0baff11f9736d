/*
 * Creates and drives three views from one layout file: the already-up-to-date notice, the
 * check-failed notice and the download progress bar. The first two are final: their buttons close
 * the view and post the quit message. If such a view, or its ending button, is missing, the quit
 * message is posted at once instead. The progress view has no button and never ends the program by
 * itself; its owner feeds it through SetProgress and closes it. The Close, Hide and Unhide helpers
 * do nothing for a view that was never created.
 */
#include "upgrade_helper_wnd.h"

#include <windows.h>

#include <cstdint>

#include "kv_element_helper.h"
#include "vl_string.h"

namespace {

constexpr wchar_t kAlreadyNewLayout[] = L"platformxtml:UpdateNotifyWnd.xml|UpdateAlreadyNew";
constexpr wchar_t kProgressLayout[] = L"platformxtml:UpdateNotifyWnd.xml|UpdateProgressWnd";
constexpr wchar_t kCheckErrorLayout[] = L"platformxtml:UpdateNotifyWnd.xml|CheckUpdateError";
constexpr LONG kClickEvent = 4099;

// The logo is set only when the layout has a GuideImage child; a layout without one keeps its own
// look and nothing fails.
void SetLogo(IKvWindowElement* view) {
  ATL::CComPtr<IKvImageElement> image;
  if (QueryKvChildElement<IKvImageElement>(view, L"GuideImage", &image) && image) {
    CVLStringW source = CVLStringW(L"platform") + CVLStringW(L"res:app\\logo\\logo_vertical_35.png");
    image->SetImage(source.GetBSTR());
  }
}

void Close(IKvWindowElement* view) {
  if (view) view->Close();
}

void Show(IKvWindowElement* view, int command) {
  if (view) view->ShowWindow(command);
}

}  // namespace

UpgradeHelperWnd::UpgradeHelperWnd() : event_helper_(this) {}

UpgradeHelperWnd::~UpgradeHelperWnd() = default;

// These views are the program's last word: the program ends only through
// their buttons. A view that cannot be built, or has no button to end it,
// would leave the program waiting for a click that can never come.
void UpgradeHelperWnd::EndWithoutView() { PostQuitMessage(18); }

void UpgradeHelperWnd::ShowAlreadyNew() {
  CreateKvElementByXtml<IKvWindowElement>(kAlreadyNewLayout, &already_new_view_);
  if (!already_new_view_) return EndWithoutView();
  SetLogo(already_new_view_);
  ATL::CComPtr<IKvTextElement> already_new;
  ATL::CComPtr<IKvTextElement> update_version;
  QueryKvChildElement<IKvTextElement>(already_new_view_, L"alreadyNew", &already_new);
  QueryKvChildElement<IKvTextElement>(already_new_view_, L"updateVersion", &update_version);
  // alreadyNew takes the text the layout gives updateVersion, and a null BSTR becomes an empty
  // string; if either child is missing, alreadyNew keeps its layout text.
  if (already_new && update_version) {
    CVLBSTR text;
    update_version->GetText(&text);
    already_new->SetText(text.IsNull() ? L"" : static_cast<BSTR>(text));
  }
  if (!event_helper_.AttachEventByName(already_new_view_, CVLStringW(L"iSeeBtn"), kClickEvent,
                                       &UpgradeHelperWnd::OnISeeClick)) {
    return EndWithoutView();
  }
  already_new_view_->Present(0, 1);
}

void UpgradeHelperWnd::ShowProgress() {
  CreateKvElementByXtml<IKvWindowElement>(kProgressLayout, &progress_view_);
  // A missing progress view is not an error: none of its buttons ends the program, and SetProgress
  // then does nothing.
  if (!progress_view_) return;
  SetLogo(progress_view_);
  progress_view_->PrepareLayout();
  progress_view_->PreparePlacement();
  progress_view_->ShowWindow(SW_SHOW);
}

void UpgradeHelperWnd::ShowCheckUpdateError() {
  CreateKvElementByXtml<IKvWindowElement>(kCheckErrorLayout, &check_error_view_);
  if (!check_error_view_) return EndWithoutView();
  const bool confirm = event_helper_.AttachEventByName(check_error_view_, CVLStringW(L"confirmBtn"), kClickEvent,
                                                       &UpgradeHelperWnd::OnConfirmClick);
  // Close ends the view the same way as confirm, so either button alone is enough to show it.
  const bool close = event_helper_.AttachEventByName(check_error_view_, CVLStringW(L"closeBtn"), kClickEvent,
                                                     &UpgradeHelperWnd::OnConfirmClick);
  if (!confirm && !close) return EndWithoutView();
  check_error_view_->PrepareLayout();
  check_error_view_->PreparePlacement();
  check_error_view_->Present(0, 1);
}

void UpgradeHelperWnd::SetProgress(int64_t received, int64_t total) {
  if (!progress_view_) return;
  ATL::CComPtr<IKvProgressElement> progress;
  if (!QueryKvChildElement<IKvProgressElement>(progress_view_, L"updateProgress", &progress) || !progress) return;
  // The framework's range and position are 32-bit signed. Counts that do not
  // fit are scaled down together, so that the bar keeps its proportion and
  // never shows a negative or wrapped position.
  uint64_t max = static_cast<uint64_t>(total < 0 ? 0 : total);
  uint64_t pos = static_cast<uint64_t>(received < 0 ? 0 : received);
  // Example: total 6,000,000,000 and received 3,000,000,000 are halved twice, to 1,500,000,000 and
  // 750,000,000, both within INT32_MAX (2,147,483,647), so the bar still stands at half. Negative
  // counts were already taken as 0.
  while (max > INT32_MAX || pos > INT32_MAX) {
    max >>= 1;
    pos >>= 1;
  }
  progress->SetRange(0, static_cast<LONG>(max));
  progress->SetPos(static_cast<LONG>(pos));
}

void UpgradeHelperWnd::CloseAlreadyNew() { Close(already_new_view_); }
void UpgradeHelperWnd::CloseCheckUpdateError() { Close(check_error_view_); }
void UpgradeHelperWnd::CloseProgress() { Close(progress_view_); }
void UpgradeHelperWnd::HideAlreadyNew() { Show(already_new_view_, SW_HIDE); }
void UpgradeHelperWnd::HideCheckUpdateError() { Show(check_error_view_, SW_HIDE); }
void UpgradeHelperWnd::HideProgress() { Show(progress_view_, SW_HIDE); }
void UpgradeHelperWnd::UnhideAlreadyNew() { Show(already_new_view_, SW_SHOW); }
void UpgradeHelperWnd::UnhideCheckUpdateError() { Show(check_error_view_, SW_SHOW); }
void UpgradeHelperWnd::UnhideProgress() { Show(progress_view_, SW_SHOW); }

void UpgradeHelperWnd::OnISeeClick(LONG_PTR /*param*/) {
  CloseAlreadyNew();
  PostQuitMessage(18);
}

void UpgradeHelperWnd::OnConfirmClick(LONG_PTR /*param*/) {
  CloseCheckUpdateError();
  PostQuitMessage(18);
}
