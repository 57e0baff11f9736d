// Builds collector replies for the reply tests. The bytes are put together by
// hand from the field tables (heads, counts and lengths written out here),
// never by the SDK's own structures, so a reader that drifts from the tables
// fails instead of agreeing with a writer that drifted the same way.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "crypto_utils.h"
#include "packing.h"
#include "parlane_test/hex.h"

namespace tally_test {

struct ReplyOptions {
  bool with_detail = true;
  bool whole_blocks = true;
  const char* key = nullptr;  // AES key and IV; the session key when null
};

// One byte list field at `head` (tag << 4 | 0x0D) of fewer than 128 bytes:
// 00, the count as one int8 field at tag 0, the bytes.
inline std::string SmallByteList(uint8_t head, const std::string& bytes) {
  if (bytes.size() >= 128) throw std::length_error("a reply part this long needs a wider count");
  const std::string count = bytes.empty() ? parlane_test::Bytes("0C") : std::string{'\0', static_cast<char>(bytes.size())};
  return std::string{static_cast<char>(head), '\0'} + count + bytes;
}

// The plain envelope of a reply: header fields 1-10 and a body map whose one
// entry holds a common.ResponsePackage carrying `code` (the entry is named
// "detaiL" instead of "detail" when `with_detail` is false).
inline std::string ReplyEnvelope(int8_t code, bool with_detail = true) {
  using parlane_test::Bytes;
  const std::string response = Bytes("0A") +                                     // struct begin, tag 0
                               (code == 0 ? Bytes("0C") : std::string{'\0', static_cast<char>(code)}) +  // tag 0 char
                               Bytes("1C 2D 00 0C"                               // tag 1 zero; tag 2 byte list: count 0
                                     " 36 02 6F 6B"                              // tag 3 string: "ok"
                                     " 4C 5C 6C 0B");                            // tags 4-6 zero; struct end
  const std::string body = Bytes("08 00 01 06 06") +                          // tag 0 map: count 1; tag 0 string, 6 bytes
                           (with_detail ? "detail" : "detaiL") + SmallByteList(0x1D, response);  // tag 1 byte list
  const std::string fields = Bytes("10 03 2C 3C 40 01"                          // tags 1-4: 3, zero, zero, 1
                                   " 56 04 74 65 73 74 66 04 74 65 73 74") +   // tags 5, 6 string: "test"
                             SmallByteList(0x7D, body) +                        // tag 7 byte list: the body map
                             Bytes("8C 98 0C A8 0C");                           // tag 8 zero; tags 9, 10 map: count 0
  const uint32_t total = static_cast<uint32_t>(fields.size() + 4);
  return std::string{'\0', '\0', '\0', static_cast<char>(total)} + fields;
}

// The reply frame around a ciphertext of fewer than 128 bytes: the length,
// a common.SocketResponsePackage (tag 0 zero, tag 1 {"ulp_version": "3.0"},
// tag 2 the ciphertext), "\r\n".
inline std::string ReplyFrame(const std::string& ciphertext) {
  using parlane_test::Bytes;
  const std::string package = Bytes("0C 18 00 01"                               // tag 0 zero; tag 1 map: count 1
                                    " 06 0B 75 6C 70 5F 76 65 72 73 69 6F 6E"  //   tag 0 string: "ulp_version"
                                    " 16 03 33 2E 30") +                        //   tag 1 string: "3.0"
                              SmallByteList(0x2D, ciphertext);                  // tag 2 byte list
  const size_t total = package.size() + 4;
  return std::string{static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)} + package + "\r\n";
}

// The reply frame carrying `code`: the envelope gzip-compressed, padded with
// 1 to 16 bytes each holding the count, AES-128-CBC encrypted.
inline std::string BuildReply(int8_t code, const ReplyOptions& options = ReplyOptions()) {
  CodecBuffer plain;
  plain.Assign(ReplyEnvelope(code, options.with_detail));
  CodecBuffer padded;
  GzipCompress(plain, &padded);
  const uint32_t m = padded.length();
  const uint32_t size = (m / 16 + 1) * 16;
  const std::string pad(size - m, static_cast<char>(size - m));
  padded.Append(pad.data(), static_cast<uint32_t>(pad.size()));
  const uint8_t* key = reinterpret_cast<const uint8_t*>(options.key ? options.key : GetSessionKey().key);
  std::string cipher(size, '\0');
  Aes128CbcEncrypt(reinterpret_cast<uint8_t*>(&cipher[0]), padded.data(), size, key, key);
  if (!options.whole_blocks) cipher.resize(cipher.size() - 5);
  return ReplyFrame(cipher);
}

}  // namespace tally_test
