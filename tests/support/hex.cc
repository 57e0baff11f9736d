/*
 * Converts bytes to hexadecimal text and back for tests, and computes MD5 and HMAC-SHA256 digests
 * as lower-case hex. Hex and LowerHex share one formatter that differs only in its digit table and
 * separator. Bytes parses either case back into raw bytes. IsGuidText accepts only the upper-case
 * 8-4-4-4-12 form.
 */
#include "parlane_test/hex.h"

#include <openssl/evp.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "parlane_test/temp_dir.h"

namespace parlane_test {

namespace {

// Each byte yields two digits, the high nibble first: 0xA7 with the upper-case table gives "A7".
// The separator goes before every pair except the first, so n of 0 gives an empty string.
std::string Digits(const void* bytes, size_t n, const char* digits, const char* separator) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out += separator;
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

// -1 marks any character that is not a hex digit; Bytes turns it into an exception.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Hex(const void* bytes, size_t n) { return Digits(bytes, n, "0123456789ABCDEF", " "); }
std::string Hex(const std::string& bytes) { return Hex(bytes.data(), bytes.size()); }

std::string LowerHex(const void* bytes, size_t n) { return Digits(bytes, n, "0123456789abcdef", ""); }
std::string LowerHex(const std::string& bytes) { return LowerHex(bytes.data(), bytes.size()); }

std::string Bytes(const std::string& hex) {
  std::string out;
  // Holds the first digit of a pair while the second is awaited, and -1 between pairs. Whitespace
  // is accepted only while it is -1, so "0 A" throws.
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (high >= 0) throw std::invalid_argument("hexadecimal text splits a pair: " + hex);
      continue;
    }
    const int value = DigitValue(c);
    if (value < 0) throw std::invalid_argument(std::string("not a hexadecimal digit '") + c + "' in: " + hex);
    if (high < 0) {
      high = value;
    } else {
      // For "7F", high is 7 and value is 15, giving (7 << 4) | 15 = 0x7F.
      out.push_back(static_cast<char>(high << 4 | value));
      high = -1;
    }
  }
  // A digit left over at the end means the text had an odd number of digits.
  if (high >= 0) throw std::invalid_argument("odd number of hexadecimal digits: " + hex);
  return out;
}

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // EVP_Digest stores the digest length in n, so LowerHex formats exactly the bytes written.
  if (EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("libcrypto cannot compute an MD5 digest");
  }
  return LowerHex(digest, n);
}

std::string OpensslHmacSha256(const std::string& key, const std::string& text, const std::string& scratch_file) {
  // The text goes through a file so that it never appears on the command line.
  if (!WriteFile(scratch_file, text)) return std::string();
  // "-r" prints "<digest> *<file>".
  FILE* pipe = ::popen(("openssl dgst -sha256 -r -hmac '" + key + "' '" + scratch_file + "'").c_str(), "r");
  if (!pipe) return std::string();
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
  const int status = ::pclose(pipe);
  // A missing output line or a nonzero exit status both give the empty string.
  if (!read || status != 0) return std::string();
  const std::string out = line;
  return out.substr(0, out.find(' '));
}

bool IsGuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Dashes sit at positions 8, 13, 18 and 23, which gives groups of 8, 4, 4, 4 and 12. Every
    // other position must be 0-9 or A-F, so lower case is rejected.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace parlane_test
