// The platform package file and the resources it names.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "plinth_util.h"
#include "win32_native.h"

namespace {

// Guards g_resource_dir, the only loaded-package state. InitPlatform, GetResourceDir and
// OnExitCoreCenter all take it.
std::mutex g_package_mutex;
std::string g_resource_dir;  // native, absolute; empty without a package

// Larger files are refused as damaged, using the size from stat, before any byte is read.
constexpr std::streamsize kMaxPackageSize = 64 * 1024;

// Strips spaces, tabs and carriage returns from both ends, so CRLF lines parse like LF lines. An
// all-blank line gives an empty string.
std::string Trim(const std::string& s) {
  const char* blanks = " \t\r";
  size_t b = s.find_first_not_of(blanks);
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(blanks);
  return s.substr(b, e - b + 1);
}

// Writes the single diagnostic line and passes the code through, so each caller can return it
// directly.
int Fail(const std::string& path, int code, const std::string& reason) {
  std::fprintf(stderr, "plinth: platform package \"%s\" not loaded: %s\n", path.c_str(), reason.c_str());
  return code;
}

// Folder of a native path, absolute.
std::string FolderOf(const std::string& native) {
  // A relative path is prefixed with the working directory. Example: "pkg/a.txt" in "/home/u"
  // gives "/home/u/pkg/a.txt", and its folder is "/home/u/pkg". A file directly under the root
  // gives "/".
  std::string absolute = native;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + absolute;
  }
  size_t slash = absolute.rfind('/');
  return slash == 0 ? std::string("/") : absolute.substr(0, slash);
}

// Drops "." parts and trailing separators.
std::string Tidy(std::string path) {
  // Splits on '/' and rebuilds with a '/' before each kept part, dropping empty and "." parts.
  // Example: "/a/./b//" gives "/a/b". A path that reduces to nothing gives "/".
  std::string out;
  size_t i = 0;
  // Running to i == size takes the final part even when it has no trailing '/'.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    if (i == 0 && part.empty()) {
      out = "";
    } else if (!part.empty() && part != ".") {
      out += "/" + part;
    }
    i = j + 1;
  }
  return out.empty() ? std::string("/") : out;
}

}  // namespace

namespace Util {
namespace CoreCenter {

int InitPlatform(BSTR package_path) {
  const std::string native = package_path ? win32::NativePath(std::wstring(package_path, SysStringLen(package_path)))
                                          : std::string();
  win32::TraceCall("Util::CoreCenter::InitPlatform", native);
  {
    std::lock_guard<std::mutex> lock(g_package_mutex);
    // Clearing before any check means a failed reload also drops a package loaded earlier.
    g_resource_dir.clear();
  }
  if (native.empty()) return Fail(native, kPackageInvalidArgument, "no package path given");
  // A BSTR can hold embedded NULs. stat would see only the text before one, so such a path is
  // refused.
  if (native.find('\0') != std::string::npos) return Fail(native, kPackageInvalidArgument, "path holds a NUL");

  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    // Only ENOENT and ENOTDIR count as not found. Any other stat error, such as EACCES, is
    // reported as unreadable with the system message.
    if (errno == ENOENT || errno == ENOTDIR) return Fail(native, kPackageNotFound, "file not found");
    return Fail(native, kPackageUnreadable, std::strerror(errno));
  }
  if (!S_ISREG(st.st_mode)) return Fail(native, kPackageUnreadable, "not a regular file");
  if (st.st_size > kMaxPackageSize) return Fail(native, kPackageDamaged, "file too large for a package");
  std::ifstream in(native, std::ios::binary);
  if (!in) return Fail(native, kPackageUnreadable, std::strerror(errno));
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(native, kPackageUnreadable, "read error");
  // A NUL byte marks the content as not text.
  if (content.find('\0') != std::string::npos) return Fail(native, kPackageDamaged, "binary content");
  // A leading UTF-8 byte order mark is removed, so it does not become part of the first key.
  if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);

  std::map<std::string, std::string> values;
  std::istringstream lines(content);
  std::string line;
  int number = 0;
  // Keys and values are split at the first '=', so a value may contain '='. Example: "res =
  // data=x" gives key "res" and value "data=x".
  while (std::getline(lines, line)) {
    ++number;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) {
      return Fail(native, kPackageDamaged, "line " + std::to_string(number) + " is not key=value");
    }
    const std::string key = Trim(t.substr(0, eq));
    if (key.empty()) return Fail(native, kPackageDamaged, "line " + std::to_string(number) + " has no key");
    // emplace fails for a key already seen, so a repeated key is damage even when the key is
    // unknown.
    if (!values.emplace(key, Trim(t.substr(eq + 1))).second) {
      return Fail(native, kPackageDamaged, "key \"" + key + "\" given twice");
    }
  }
  auto format = values.find("format");
  if (format == values.end()) return Fail(native, kPackageDamaged, "no format line");
  // The trimmed value must be exactly "1".
  if (format->second != "1") return Fail(native, kPackageDamaged, "unknown format \"" + format->second + "\"");
  auto res = values.find("res");
  // A res line whose value is empty fails like a missing one.
  if (res == values.end() || res->second.empty()) return Fail(native, kPackageDamaged, "no res folder named");

  std::string dir = win32::NativePath(res->second);
  // A relative folder is joined to the package's folder. With "/opt/app/p.txt", res=res and
  // res=./res/ both tidy to "/opt/app/res".
  if (dir[0] != '/') dir = FolderOf(native) + "/" + dir;
  dir = Tidy(dir);
  // stat follows symbolic links, so a link to a directory is accepted.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Fail(native, kPackageResourcesMissing, "resource folder \"" + dir + "\" not found");
  }
  // The folder is published only after every check has passed.
  std::lock_guard<std::mutex> lock(g_package_mutex);
  g_resource_dir = dir;
  return kPackageLoaded;
}

// Returns a copy taken under the lock, so a caller never sees a path while it is being written.
std::string GetResourceDir() {
  std::lock_guard<std::mutex> lock(g_package_mutex);
  return g_resource_dir;
}

}  // namespace CoreCenter

namespace Misc {

// Once cleared, GetResourceDir is empty and every Boot step answers kPackageNotLoaded until
// InitPlatform succeeds again.
void OnExitCoreCenter() {
  win32::TraceCall("Util::Misc::OnExitCoreCenter");
  std::lock_guard<std::mutex> lock(g_package_mutex);
  g_resource_dir.clear();
}

}  // namespace Misc
}  // namespace Util
