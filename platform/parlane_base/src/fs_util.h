// File-system helpers shared by the library's sources.
#pragma once

#include <string>

namespace base {
namespace internal {

// mkdir -p of a native path. False with an error text when it fails.
bool MakeDirs(const std::string& native_path, std::string* error);
// Folder part of a native path ("." when there is none).
std::string ParentDir(const std::string& native_path);

}  // namespace internal
}  // namespace base
