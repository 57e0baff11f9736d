// The platform library's start-up, exit and helper functions.
#pragma once

#include <string>

#include "vl_core.h"
#include "vl_string.h"
#include "win32_types.h"

namespace Util {

namespace Com {
// Creates a COM object from a library of the platform. Only the platform
// library itself ("Plinth.dll", any letter case, with or without a folder) is
// known, and in it only the core object (CLSID_VLCore with IID_IVLCore or
// IID_IUnknown). There is one core per process: while it runs, further
// requests answer the same object.
// E_POINTER for a null out slot; CLASS_E_NOAGGREGATION with an outer object;
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) for any other library;
// CLASS_E_CLASSNOTAVAILABLE for another class; E_NOINTERFACE for another
// interface. *object is null on every failure.
HRESULT CreateObjectFromDllFile(const wchar_t* dll_file, REFCLSID clsid, REFIID iid, void** object,
                                IUnknown* outer);
}  // namespace Com

namespace Core {
// The running platform core with one reference for the caller, or null.
// Returns S_OK with a core, E_FAIL without one.
int GetPlatformCore(IVLCore** core);
}  // namespace Core

namespace CoreCenter {
// Results of InitPlatform.
enum InitPlatformResult : int {
  kPackageLoaded = 0,
  kPackageInvalidArgument = -1,  // null or empty path
  kPackageNotFound = -2,         // no such file
  kPackageUnreadable = -3,       // exists but cannot be read
  kPackageDamaged = -4,          // not a package file of ours
  kPackageResourcesMissing = -5  // the resource folder it names does not exist
};

// Loads the platform package file. The file is UTF-8 text of "key=value"
// lines ('#' starts a comment line):
//   format=1      required; the only version there is
//   res=res       required; the resource folder, relative to the package
//                 file's own folder (or absolute)
// Unknown keys are ignored. Any failure keeps no package loaded and writes
// one line naming the file and the reason on standard error.
int InitPlatform(BSTR package_path);

// The resource folder of the loaded package as a native (UTF-8, '/')
// absolute path without a trailing '/'; empty when no package is loaded.
std::string GetResourceDir();
}  // namespace CoreCenter

namespace Boot {
// Configure the platform's layers from the loaded package. Each answers 0, or
// kPackageNotLoaded when no package is loaded.
inline constexpr int kPackageNotLoaded = -6;
int InitPlatformFileSystem();
int InitPlatformI18NConfig();
int InitPlatformCoreConfig();
int InitPlatformKvConfig();
}  // namespace Boot

namespace Misc {
void SetMainAndLogicThreadId(DWORD main_thread_id, DWORD logic_thread_id);
// The main thread id registered above, 0 before.
DWORD GetMainThreadId();
void OnExitCoreCenter();  // unloads the platform package
void OnExitWinMain();
void OnUninitCom();
void ClearDeadQueue();
}  // namespace Misc

namespace FS {
// The folder part of a path ('\' or '/' separators): everything before the
// last separator, trailing separators ignored. A root keeps its separator
// ("C:\x" gives "C:\", "\x" gives "\"); a bare name gives an empty string.
CVLStringW GetParentDir(const CVLStringW& path);
}  // namespace FS

}  // namespace Util
