// Small helpers of the base library.
#pragma once

#include <string>

namespace util {

namespace crypto {
// 32 random lower-case hexadecimal digits from the system's random source.
std::string Random();
}  // namespace crypto

namespace deviceinfo {
// Operating system name and release, e.g. "Linux 6.1.0-18-amd64".
std::string GetOSVersion();
}  // namespace deviceinfo

namespace file {
// UTF-8 paths, Windows or POSIX form. True when a regular file is there.
bool IsFileExist(const std::string& path);
// Removes a file (never a folder). True when it is gone afterwards.
bool RemoveFile(const std::string& path);
}  // namespace file

namespace stringhelp {
// Wide text <-> UTF-8 (code page 65001).
std::string UnicodeToUtf8(const std::wstring& text);
std::wstring StringToWString(const std::string& text);
}  // namespace stringhelp

namespace networkinfo {
// Prepares the network stack of the HTTP client and downloader (also done on
// their first use). The stack stays up until the process ends, so
// UninitializeNetworkAdapter releases nothing that a late transfer needs.
void InitializeNetworkAdapter();
void UninitializeNetworkAdapter();
}  // namespace networkinfo

}  // namespace util
