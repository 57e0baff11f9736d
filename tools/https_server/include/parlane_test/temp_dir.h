// A fresh temporary folder, removed with everything in it on destruction.
#pragma once

#include <string>

namespace parlane_test {

class TempDir {
 public:
  TempDir();  // aborts the test program when no folder can be made
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes `content` to `path`; false when it cannot.
bool WriteFile(const std::string& path, const std::string& content);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace parlane_test
