// Shared by the Kv tests: a temporary resource folder loaded as the platform
// package, trace capture and a message pump.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "parlane_test/scoped_env.h"
#include "parlane_test/temp_dir.h"
#include "plinth.h"

namespace kvtest {

using parlane_test::ScopedEnv;

// A fresh temporary folder that also writes the files of a package.
class TempDir : public parlane_test::TempDir {
 public:
  // Writes `name` (folders on the way made) and answers its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::filesystem::path file = std::filesystem::path(path()) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
};

// Loads a platform package whose resource folder is res_dir.
inline void LoadPackage(const TempDir& dir, const std::string& res_dir) {
  const std::string tpc = dir.Write("test.tpc", "format=1\nres=" + res_dir + "\n");
  CVLBSTR path(CVLStringW(std::wstring(tpc.begin(), tpc.end())));
  ASSERT_EQ(Util::CoreCenter::InitPlatform(path), Util::CoreCenter::kPackageLoaded);
}

inline std::string ShippedResources() { return std::string(PARLANE_SOURCE_DIR) + "/app/Windows/src/ferrule/res"; }

inline std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs everything posted to this thread's queue.
inline int Pump() {
  int n = 0;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    ++n;
  }
  return n;
}

}  // namespace kvtest
