// A fresh temporary folder per test, with the Windows form of its paths.
#pragma once

#include <string>

#include "parlane_test/scoped_env.h"
#include "parlane_test/temp_dir.h"

using parlane_test::ScopedEnv;

class TempDir : public parlane_test::TempDir {
 public:
  std::string operator/(const std::string& name) const { return File(name); }
  // The Windows form of a path inside the folder: every '/' as '\'.
  std::wstring Win(const std::string& name = "") const {
    std::string p = name.empty() ? path() : File(name);
    std::wstring w(p.begin(), p.end());
    for (auto& c : w) {
      if (c == L'/') c = L'\\';
    }
    return w;
  }
};
