/*
 * Makes and removes per-test temporary folders, and switches write protection on files and
 * folders. It uses the mode bits, plus the Linux immutable flag, which root cannot write past. The
 * TempDir destructor calls MakeFolderWritable on the top folder and on every real folder beneath
 * it before removing the tree. The file helpers read and write whole files in binary mode.
 */
#include "parlane_test/temp_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace parlane_test {

namespace fs = std::filesystem;

namespace {

// Root ignores the mode bits; the immutable flag holds it back too.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // Only the immutable bit changes. When it already has the wanted state, no set call is made, so
  // clearing it on a file that never had it succeeds without privileges.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    const int wanted = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = wanted == flags || ::ioctl(fd, FS_IOC_SETFLAGS, &wanted) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X's in place, so pattern
  // itself becomes the new path.
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/parlane-test-XXXXXX";
  if (::mkdtemp(&pattern[0]) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Folders a test made read-only would keep their contents: open them up
  // first. Links are not followed, so nothing outside the folder changes.
  std::error_code ec;
  MakeFolderWritable(path_);
  // Iteration stops at the first error instead of throwing, because a destructor must not throw.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // symlink_status does not count a link to a folder as a folder, so folders reached through
    // links keep their mode; the tests check this with a 0500 folder.
    if (it->symlink_status(ec).type() == fs::file_type::directory) MakeFolderWritable(it->path().string());
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

bool MakeFolderReadOnly(const std::string& path) {
  if (::chmod(path.c_str(), 0555) != 0) return false;
  // For anyone but root, mode 0555 alone already stops writes.
  if (::geteuid() != 0) return true;
  return SetImmutable(path, true);  // root ignores the mode bits
}

void MakeFolderWritable(const std::string& path) {
  SetImmutable(path, false);
  ::chmod(path.c_str(), 0755);
}

bool MakeFileReadOnly(const std::string& path) {
  if (::chmod(path.c_str(), 0444) != 0) return false;
  if (::geteuid() == 0) SetImmutable(path, true);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  // Success is judged by whether opening for writing now fails. True therefore means the file is
  // unwritable for this process, whether or not the immutable flag could be set.
  return fd < 0;
}

void MakeFileWritable(const std::string& path) {
  SetImmutable(path, false);
  ::chmod(path.c_str(), 0644);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // close flushes, so the stream state afterwards covers open, write and flush failures alike.
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

}  // namespace parlane_test
