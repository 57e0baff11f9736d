// Helpers of the POSIX stand-in itself (not Windows API): where a Windows
// path or wide text meets the operating system or a dependency.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// Every backslash becomes '/'; the result is UTF-8 for the operating system.
std::string NativePath(const std::wstring& windows_path);
std::string NativePath(const std::string& windows_path_utf8);

// Code page 65001 conversions between UTF-8 and wide text (UTF-32 here).
// Invalid sequences become U+FFFD, as the Windows conversions do.
std::wstring WideFromUtf8(const std::string& utf8);
std::string Utf8FromWide(const std::wstring& wide);

// Windows path form of a native path: every '/' becomes '\\'.
std::wstring WindowsPathFromNative(const std::string& native_utf8);

// Call trace of the stand-ins: when an observer is installed, the stand-in
// operations that change process-wide state (COM and OLE start and stop,
// environment writes, the platform library's boot and exit hooks) report
// their name and main argument to it, in call order. Meant for tests that
// check the order of a start-up; without an observer nothing is recorded.
using CallObserver = void (*)(std::string_view call, std::string_view argument);
void SetCallObserver(CallObserver observer);
void TraceCall(std::string_view call, std::string_view argument = {});

}  // namespace win32
