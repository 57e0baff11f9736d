// Hexadecimal texts for tests: bytes shown as text, expected bytes written
// as text, digests and GUID texts.
#pragma once

#include <cstddef>
#include <string>

namespace parlane_test {

// Upper-case pairs separated by single blanks: "0A 06 00".
std::string Hex(const void* bytes, size_t n);
std::string Hex(const std::string& bytes);

// Lower-case digits with nothing between them ("0a0600"), the form digests
// and device identifiers are written in.
std::string LowerHex(const void* bytes, size_t n);
std::string LowerHex(const std::string& bytes);

// The bytes that hexadecimal text spells. Blanks and line breaks may stand
// anywhere between pairs; either case is read. Throws std::invalid_argument
// for any other character or an odd number of digits, so a typing slip in
// an expected value cannot pass unnoticed.
std::string Bytes(const std::string& hex);

// The MD5 digest of `data` in lower-case hexadecimal, computed by libcrypto.
std::string Md5Hex(const std::string& data);

// The HMAC-SHA256 of `text` keyed with `key`, in lower-case hexadecimal,
// computed by the openssl command (`text` goes through `scratch_file`);
// empty when the command cannot be run.
std::string OpensslHmacSha256(const std::string& key, const std::string& text, const std::string& scratch_file);

// 8-4-4-4-12 upper-case hexadecimal digits joined by "-".
bool IsGuidText(const std::string& text);

}  // namespace parlane_test
