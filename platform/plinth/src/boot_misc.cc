// Layer configuration, exit hooks and path helpers of the platform library.
#include <atomic>

#include "plinth_util.h"
#include "win32_native.h"

namespace {

// Written by SetMainAndLogicThreadId and read by GetMainThreadId; being atomic, they can be read
// from any thread without a lock.
std::atomic<DWORD> g_main_thread{0};
std::atomic<DWORD> g_logic_thread{0};

// Traces the step name, then answers kPackageNotLoaded while GetResourceDir is empty (before a
// successful InitPlatform, after a failed one, or after OnExitCoreCenter), and 0 otherwise.
int RequirePackage(const char* step) {
  win32::TraceCall(step);
  return Util::CoreCenter::GetResourceDir().empty() ? Util::Boot::kPackageNotLoaded : 0;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

namespace Util {

namespace Boot {
// Each layer step does nothing beyond that package check, so all four give the same answer at any
// one moment.
int InitPlatformFileSystem() { return RequirePackage("Util::Boot::InitPlatformFileSystem"); }
int InitPlatformI18NConfig() { return RequirePackage("Util::Boot::InitPlatformI18NConfig"); }
int InitPlatformCoreConfig() { return RequirePackage("Util::Boot::InitPlatformCoreConfig"); }
int InitPlatformKvConfig() { return RequirePackage("Util::Boot::InitPlatformKvConfig"); }
}  // namespace Boot

namespace Misc {

void SetMainAndLogicThreadId(DWORD main_thread_id, DWORD logic_thread_id) {
  win32::TraceCall("Util::Misc::SetMainAndLogicThreadId", std::to_string(main_thread_id));
  g_main_thread.store(main_thread_id);
  g_logic_thread.store(logic_thread_id);
}

DWORD GetMainThreadId() { return g_main_thread.load(); }

void OnExitWinMain() { win32::TraceCall("Util::Misc::OnExitWinMain"); }
void OnUninitCom() { win32::TraceCall("Util::Misc::OnUninitCom"); }
void ClearDeadQueue() { win32::TraceCall("Util::Misc::ClearDeadQueue"); }

}  // namespace Misc

namespace FS {

// Example: "C:\dir\file\\" loses its trailing separators to become "C:\dir\file", whose last
// separator sits at index 6, giving "C:\dir".
CVLStringW GetParentDir(const CVLStringW& path) {
  std::wstring p = path.str();
  while (!p.empty() && IsSeparator(p.back())) p.pop_back();
  // Either separator counts, so a mixed path such as "a/b\c" gives "a/b".
  const size_t sep = p.find_last_of(L"\\/");
  // A bare name has no separator. A path made only of separators, such as "\\", is emptied by the
  // loop above and lands here too, giving an empty string.
  if (sep == std::wstring::npos) return CVLStringW();
  std::wstring parent = p.substr(0, sep);
  // Keep the separator of a root: "\" or "C:\".
  if (parent.empty() || (parent.size() == 2 && parent[1] == L':')) parent = p.substr(0, sep + 1);
  return CVLStringW(parent);
}

}  // namespace FS

}  // namespace Util
