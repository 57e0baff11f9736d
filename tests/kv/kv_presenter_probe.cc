// Run by kv_test on a pseudo-terminal: shows the check-failed view of the
// shipped layouts and exits 0 once its "confirmBtn" or 1 once its
// "closeBtn" was clicked through the terminal presenter.
#include <cstdio>
#include <string>

#include <windows.h>

#include "kv_element_helper.h"
#include "kv_event_listener.h"
#include "plinth.h"

class ProbeWindow {
 public:
  ProbeWindow() : helper_(this) {}
  void OnConfirm(LONG_PTR) {
    view_->Close();
    PostQuitMessage(0);
  }
  void OnClose(LONG_PTR) {
    view_->Close();
    PostQuitMessage(1);
  }
  bool Show() {
    if (FAILED(CreateKvElementByXtml(L"platformxtml:UpdateNotifyWnd.xml|CheckUpdateError", &view_))) return false;
    helper_.AttachEventByName(view_, L"confirmBtn", KV_EVENT_CLICK, &ProbeWindow::OnConfirm);
    helper_.AttachEventByName(view_, L"closeBtn", KV_EVENT_CLICK, &ProbeWindow::OnClose);
    view_->Present(0, 1);
    return true;
  }

 private:
  ATL::CComPtr<IKvWindowElement> view_;
  CKvEventListenerHelper<ProbeWindow> helper_;
};

int main(int argc, char** argv) {
  if (argc != 2) return 3;
  const std::string tpc = argv[1];
  CVLBSTR path(CVLStringW(std::wstring(tpc.begin(), tpc.end())));
  if (Util::CoreCenter::InitPlatform(path) != Util::CoreCenter::kPackageLoaded) return 4;
  int code = 5;
  {
    ProbeWindow window;
    if (!window.Show()) return 6;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    code = static_cast<int>(msg.wParam);
  }
  return code;
}
