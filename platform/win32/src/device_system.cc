// Operating system version, the system folder, yielding, and the processor
// identification instruction.
#include <dlfcn.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"
#include "intrin.h"
#include "win32_device.h"
#include "win32_native.h"

extern "C" {

BOOL GetVersionExW(LPOSVERSIONINFOW version_info) {
  // A larger structure passes the size check, but only the base fields are written, and
  // dwOSVersionInfoSize is left as given.
  if (!version_info || version_info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  version_info->dwMajorVersion = 10;
  version_info->dwMinorVersion = 0;
  version_info->dwBuildNumber = 19045;
  version_info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  version_info->szCSDVersion[0] = L'\0';
  return TRUE;
}

}  // extern "C"

namespace {

// The folder of libwin32.so, where the stand-in libraries live.
std::string SystemFolder() {
  Dl_info info;
  // dladdr on a function exported here yields the file this library was loaded from; a failure
  // gives "", which GetSystemDirectoryW turns into 0.
  if (::dladdr(reinterpret_cast<void*>(&GetSystemDirectoryW), &info) == 0 || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  // "/usr/lib/libwin32.so" gives "/usr/lib", "/libwin32.so" gives "/", and a bare file name gives
  // ".".
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

extern "C" {

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  const std::wstring folder = win32::WindowsPathFromNative(SystemFolder());
  // Returns 0 without setting a last error.
  if (folder.empty()) return 0;
  return win32::CopyOut(folder, buffer, size);
}

BOOL SwitchToThread() {
  ::sched_yield();
  return TRUE;
}

void __cpuid(int info[4], int function_id) {
  std::memset(info, 0, 4 * sizeof(int));
  const auto leaf = static_cast<unsigned>(function_id);
  const char* brand = std::getenv("PARLANE_CPU_BRAND");
  // With PARLANE_CPU_BRAND set, only the extended brand leaves are answered from the variable;
  // every other leaf still runs the instruction.
  if (brand && leaf >= 0x80000000u && leaf <= 0x80000004u) {
    if (leaf == 0x80000000u) {
      // Reports 0x80000004 as the highest extended leaf, with the other registers zero; leaf
      // 0x80000001 stays all zero.
      info[0] = static_cast<int>(0x80000004u);
    } else if (leaf >= 0x80000002u) {
      // The brand is zero-padded to 48 bytes and a longer one is cut; leaves 2, 3 and 4 each copy
      // their 16-byte slice into info[0..3].
      char text[48] = {};
      std::memcpy(text, brand, ::strnlen(brand, sizeof(text)));
      std::memcpy(info, text + 16 * (leaf - 0x80000002u), 16);
    }
    return;
  }
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // ECX is set to subleaf 0; on other architectures info stays all zero.
  __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0u));
  info[0] = static_cast<int>(a);
  info[1] = static_cast<int>(b);
  info[2] = static_cast<int>(c);
  info[3] = static_cast<int>(d);
#endif
}

}  // extern "C"
