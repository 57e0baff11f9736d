#include "util/util.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "hex.h"
#include "net_common.h"
#include "win32_native.h"

namespace util {

namespace crypto {
std::string Random() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::string();  // no random source: nothing rather than something guessable
    got += static_cast<std::size_t>(n);
  }
  return base::internal::LowerHex(bytes, sizeof bytes);
}
}  // namespace crypto

namespace deviceinfo {
std::string GetOSVersion() {
  struct utsname info {};
  if (::uname(&info) != 0) return std::string();
  return std::string(info.sysname) + " " + info.release;
}
}  // namespace deviceinfo

namespace file {
bool IsFileExist(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  return ::stat(win32::NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  const std::string native = win32::NativePath(path);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return false;
  return ::unlink(native.c_str()) == 0;
}
}  // namespace file

namespace stringhelp {
std::string UnicodeToUtf8(const std::wstring& text) { return win32::Utf8FromWide(text); }
std::wstring StringToWString(const std::string& text) { return win32::WideFromUtf8(text); }
}  // namespace stringhelp

namespace networkinfo {
void InitializeNetworkAdapter() { base::net::internal::EnsureCurlGlobal(); }
// The network stack stays up until the process ends: transfers of other
// threads may still be winding down.
void UninitializeNetworkAdapter() {}
}  // namespace networkinfo

}  // namespace util
