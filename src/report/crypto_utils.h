// The transformations of request packing: gzip, AES-128-CBC, RSA wrapping of
// the session key and Base64. zlib and OpenSSL's libcrypto do the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec.h"
#include "tally_config.h"

// gzip (deflate, window bits 31, default level) of `in`, appended to `out` in
// 16384-byte chunks. 0, or -1 on failure.
int GzipCompress(const CodecBuffer& in, CodecBuffer* out);

// Inflates the gzip stream in `in` into `out`. Bytes after the end of the
// stream are ignored; input that ends before the gzip trailer yields what was
// decompressed so far. -1 on corrupt input, and when the output would pass
// `max_output` bytes.
int GzipDecompress(const CodecBuffer& in, CodecBuffer* out, uint32_t max_output);

// AES-128 in CBC mode over whole 16-byte blocks, no padding of its own. Each
// call keeps its own key schedule and chaining block. False when `length` is
// not a multiple of 16 or the cipher fails. `out` and `in` may be the same.
bool Aes128CbcEncrypt(uint8_t* out, const uint8_t* in, size_t length, const uint8_t key[16], const uint8_t iv[16]);
bool Aes128CbcDecrypt(uint8_t* out, const uint8_t* in, size_t length, const uint8_t key[16], const uint8_t iv[16]);

namespace utils {

// Base64 (standard alphabet, '=' padding, no line breaks) of the
// RSA_PKCS1_PADDING encryption of `text` with the PEM public key; empty text
// when the key does not parse or the encryption fails.
std::string RsaPublicEncrypt(const std::string& text, const char* public_key_pem = kTallyCollectorPublicKey);

// RFC 4648 Base64 with '=' padding and no line breaks.
std::string Base64Encode(const uint8_t* bytes, size_t n);

}  // namespace utils
