// Hooks for the framework's own tests.
#pragma once

#include <string>

namespace kv {
namespace testing {

// Layout files are looked up in this folder instead of the platform's.
void SetResourceDir(const std::string& dir);

}  // namespace testing
}  // namespace kv
