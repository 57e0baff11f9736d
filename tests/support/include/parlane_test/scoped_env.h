// Environment variables for a scope.
#pragma once

#include <string>

namespace parlane_test {

// Sets (or, with null, removes) an environment variable for the life of the
// object; the variable's old state comes back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace parlane_test
