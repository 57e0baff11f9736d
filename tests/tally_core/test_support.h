// Small helpers shared by the tally core tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "codec.h"
#include "parlane_test/hex.h"
#include "parlane_test/temp_dir.h"

namespace tally_test {

using parlane_test::Bytes;
using parlane_test::Hex;
using parlane_test::LowerHex;
using parlane_test::ReadFile;
using parlane_test::TempDir;
using parlane_test::WriteFile;

inline std::string Hex(const CodecStream& s) { return Hex(s.data(), s.length()); }
inline std::string Hex(const CodecBuffer& b) { return Hex(b.data(), b.length()); }

// Runs a shell command; its exit status, and its standard output in `out`.
inline int Run(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) text.append(buf, n);
  const int status = ::pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tally_test
