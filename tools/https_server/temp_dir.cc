/*
 * Makes a fresh folder with mkdtemp under TMPDIR, or under /tmp when TMPDIR is unset or empty, and
 * on destruction walks it depth-first to remove everything in it; WriteFile and ReadFile read or
 * write a whole file in binary mode.
 */
#include "parlane_test/temp_dir.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace parlane_test {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/parlane-test-XXXXXX";
  if (!::mkdtemp(&pattern[0])) {
    std::perror("mkdtemp");
    std::abort();
  }
  path_ = pattern;
}

// FTW_DEPTH visits each entry after its contents, so folders are already empty when remove()
// reaches them; FTW_PHYS removes symbolic links themselves without following them.
TempDir::~TempDir() {
  ::nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        ::remove(path);  // best effort: whatever cannot go stays behind
        return 0;
      }, 16,
      FTW_DEPTH | FTW_PHYS);
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace parlane_test
