// Small helpers shared by the tally core tests.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "codec.h"
#include "parlane_test/temp_dir.h"

namespace tally_test {

using parlane_test::ReadFile;
using parlane_test::TempDir;
using parlane_test::WriteFile;

inline std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}
inline std::string Hex(const std::string& s) { return Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
inline std::string Hex(const CodecStream& s) { return Hex(s.data(), s.length()); }
inline std::string Hex(const CodecBuffer& b) { return Hex(b.data(), b.length()); }

// "0A 06 00" -> bytes.
inline std::string Bytes(const std::string& hex) {
  std::string out;
  std::istringstream in(hex);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
  return out;
}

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
