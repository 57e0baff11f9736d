// Helpers of the POSIX stand-in itself (not Windows API): where a Windows
// path or wide text meets the operating system or a dependency.
#pragma once

#include <string>

namespace win32 {

// Every backslash becomes '/'; the result is UTF-8 for the operating system.
std::string NativePath(const std::wstring& windows_path);
std::string NativePath(const std::string& windows_path_utf8);

// Code page 65001 conversions between UTF-8 and wide text (UTF-32 here).
// Invalid sequences become U+FFFD, as the Windows conversions do.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

}  // namespace win32
