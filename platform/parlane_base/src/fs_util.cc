/*
 * Creates every folder along a native '/'-separated path, like mkdir -p, and gives the folder part
 * of such a path.
 */
#include "fs_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace base {
namespace internal {

bool MakeDirs(const std::string& native_path, std::string* error) {
  if (native_path.empty()) {
    if (error) *error = "empty path";
    return false;
  }
  std::string partial;
  std::size_t pos = 0;
  // Prefixes grow one component per pass; "a/b" makes "a", then "a/b", after which pos is 4 and
  // the loop stops.
  while (pos <= native_path.size()) {
    std::size_t next = native_path.find('/', pos);
    if (next == std::string::npos) next = native_path.size();
    partial = native_path.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;  // leading '/'
    // EEXIST is accepted even when a file holds the name, so the stat below checks that the whole
    // path is a folder.
    if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
      if (error) *error = partial + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(native_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = native_path + ": not a folder";
    return false;
  }
  return true;
}

std::string ParentDir(const std::string& native_path) {
  const std::size_t slash = native_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // "/x" keeps the root rather than an empty string.
  if (slash == 0) return "/";
  return native_path.substr(0, slash);
}

}  // namespace internal
}  // namespace base
