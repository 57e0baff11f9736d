// The download error window: retry, cancel and close.
#pragma once

#include <atlbase.h>

#include "kv/kv_element.h"
#include "kv_event_listener.h"

class HelperUpdateManager;

class UpgradeErrorWnd {
 public:
  UpgradeErrorWnd();
  ~UpgradeErrorWnd();
  UpgradeErrorWnd(const UpgradeErrorWnd&) = delete;
  UpgradeErrorWnd& operator=(const UpgradeErrorWnd&) = delete;

  // Creates the window and binds its buttons without showing it.
  void Create();
  void SetManager(HelperUpdateManager* manager);
  void Show();
  void Hide();

  void OnRetryClick(LONG_PTR param);
  void OnCancelClick(LONG_PTR param);
  void OnCloseClick(LONG_PTR param);

 private:
  // The download is over for good: report its result once and end the program.
  void ReportAndQuit();

  ATL::CComPtr<IKvWindowElement> element_;
  HelperUpdateManager* manager_ = nullptr;
  bool can_end_ = false;  // cancel or close is bound
  CKvEventListenerHelper<UpgradeErrorWnd> event_helper_;
};
