// The upgrade helper's views: already up to date, check failed and download
// progress. Each object creates only the views it is asked to show.
#pragma once

#include <atlbase.h>

#include <cstdint>

#include "kv/kv_element.h"
#include "kv_event_listener.h"

class UpgradeHelperWnd {
 public:
  UpgradeHelperWnd();
  ~UpgradeHelperWnd();
  UpgradeHelperWnd(const UpgradeHelperWnd&) = delete;
  UpgradeHelperWnd& operator=(const UpgradeHelperWnd&) = delete;

  void ShowAlreadyNew();
  void ShowCheckUpdateError();
  void ShowProgress();
  // Range 0..total, position received; both as their low 32 bits.
  void SetProgress(int64_t received, int64_t total);

  void CloseAlreadyNew();
  void CloseCheckUpdateError();
  void CloseProgress();
  void HideAlreadyNew();
  void HideCheckUpdateError();
  void HideProgress();
  void UnhideAlreadyNew();
  void UnhideCheckUpdateError();
  void UnhideProgress();

  void OnISeeClick(LONG_PTR param);
  void OnConfirmClick(LONG_PTR param);

 private:
  void EndWithoutView();

  ATL::CComPtr<IKvWindowElement> check_error_view_;
  ATL::CComPtr<IKvWindowElement> already_new_view_;
  ATL::CComPtr<IKvWindowElement> progress_view_;
  CKvEventListenerHelper<UpgradeHelperWnd> event_helper_;
};
