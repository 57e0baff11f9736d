// Files and folders for tests: a fresh temporary folder per test, removed
// with everything in it, and whole-file reads and writes.
#pragma once

#include <string>
#include <vector>

namespace parlane_test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes away, read-only and immutable folders inside it included.
// Throws std::runtime_error when no folder can be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes a folder read-only, also for root (immutable flag) where the file
// system allows it; false when it cannot.
bool MakeFolderReadOnly(const std::string& path);
// Undoes MakeFolderReadOnly.
void MakeFolderWritable(const std::string& path);
// Makes a file read-only, also for root where the file system allows it;
// false when it stays writable.
bool MakeFileReadOnly(const std::string& path);
// Undoes MakeFileReadOnly.
void MakeFileWritable(const std::string& path);

// Writes `content` to `path`; false when it cannot.
bool WriteFile(const std::string& path, const std::string& content);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// The names in a folder ("." and ".." left out); none when it cannot be read.
std::vector<std::string> FilesIn(const std::string& folder);

}  // namespace parlane_test
