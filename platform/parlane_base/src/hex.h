// Bytes as lower-case hexadecimal digits, the form of digests and random
// texts.
#pragma once

#include <cstddef>
#include <string>

namespace base {
namespace internal {

inline std::string LowerHex(const unsigned char* bytes, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace internal
}  // namespace base
