// What the device stand-in offers the other win32 sources (not installed).
#pragma once

#include <string>

#include "win32_types.h"

namespace win32 {

// Windows device names ("\\.\PhysicalDrive0", "\\.\Scsi0:") are not paths of
// the file system: CreateFileW/A hand them to OpenDevicePath.
bool IsDevicePath(const std::string& path_utf8);
// A handle that DeviceIoControl and CloseHandle accept, or
// INVALID_HANDLE_VALUE with the last error set.
HANDLE OpenDevicePath(const std::string& path_utf8, DWORD desired_access, DWORD share_mode);

// System libraries whose functions libwin32 provides itself ("iphlpapi.dll",
// any folder and letter case): LoadLibrary answers them with libwin32.
bool IsServedSystemLibrary(const std::string& name_utf8);

}  // namespace win32
