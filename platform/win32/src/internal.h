// Helpers shared by the win32 stand-in sources (not installed).
#pragma once

#include <string>

#include "win32_types.h"

namespace win32 {

// The Win32 error code closest to an errno value.
DWORD ErrorFromErrno(int err);

// SetLastError(ErrorFromErrno(errno)).
void SetLastErrorFromErrno();

// Copies text plus a terminating NUL into a caller buffer of `size` units,
// Windows style: returns the length copied (without the NUL), or, when the
// buffer is too small, the size needed including the NUL.
DWORD CopyOut(const std::wstring& text, wchar_t* buffer, DWORD size);
DWORD CopyOut(const std::string& text, char* buffer, DWORD size);

// Wide text of a possibly null pointer.
inline std::wstring Wide(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

}  // namespace win32
