#include "quit_flag.h"

#include <windows.h>

#include <atomic>

#include "base/threading/looper.h"

namespace {

// Written by whichever thread finishes the download, read by the main thread.
std::atomic<bool> g_quit_flag{false};

}  // namespace

void RaiseQuitFlag() {
  g_quit_flag.store(true);
  // The loop tests the flag only after it dispatched a message: give it one.
  std::shared_ptr<base::threading::Looper> main = base::threading::LooperThread::MainLooper();
  if (main) main->PostTask([] {}, 0, 0);
}

bool IsQuitFlagRaised() { return g_quit_flag.load(); }

void RunMessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (IsQuitFlagRaised()) break;
  }
}
