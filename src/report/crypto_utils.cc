// The RSA key calls are the ones the SDK was written against; OpenSSL 3 still
// offers them but marks them deprecated.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto_utils.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uInt kChunk = 16384;

bool AesCbc(bool encrypt, uint8_t* out, const uint8_t* in, size_t length, const uint8_t key[16],
            const uint8_t iv[16]) {
  if (length % 16 != 0 || length > static_cast<size_t>(INT32_MAX - 16)) return false;
  if (length == 0) return true;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return false;
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  int produced = 0;
  if (EVP_CipherUpdate(ctx.get(), out, &produced, in, static_cast<int>(length)) != 1) return false;
  int tail = 0;
  if (EVP_CipherFinal_ex(ctx.get(), out + produced, &tail) != 1) return false;
  return static_cast<size_t>(produced + tail) == length;
}

}  // namespace

namespace {

// One deflate state per thread, reset for every call. A fresh state costs a
// quarter of a megabyte of allocations, which the allocator hands back to the
// system and faults in again on every request; the reset state compresses
// exactly as a fresh one does.
class Deflater {
 public:
  Deflater() {
    std::memset(&zs_, 0, sizeof(zs_));
    ready_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  z_stream* Reset() { return ready_ && deflateReset(&zs_) == Z_OK ? &zs_ : nullptr; }

 private:
  z_stream zs_;
  bool ready_ = false;
};

}  // namespace

int GzipCompress(const CodecBuffer& in, CodecBuffer* out) {
  if (out == nullptr) return -1;
  thread_local Deflater deflater;
  z_stream* zs = deflater.Reset();
  if (zs == nullptr) return -1;
  zs->next_in = const_cast<Bytef*>(in.data());
  zs->avail_in = in.length();
  uint8_t chunk[kChunk];
  int rc = Z_OK;
  do {
    zs->next_out = chunk;
    zs->avail_out = kChunk;
    rc = deflate(zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) return -1;
    if (out->Append(chunk, kChunk - zs->avail_out) != kCodecOk) return -1;
  } while (zs->avail_out == 0);
  // Everything consumed and the gzip trailer written.
  return rc == Z_STREAM_END ? 0 : -1;
}

int GzipDecompress(const CodecBuffer& in, CodecBuffer* out, uint32_t max_output) {
  if (out == nullptr) return -1;
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (inflateInit2(&zs, 31) != Z_OK) return -1;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = in.length();
  uint8_t chunk[kChunk];
  do {
    zs.next_out = chunk;
    zs.avail_out = kChunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
      inflateEnd(&zs);
      return -1;
    }
    const uint32_t produced = kChunk - zs.avail_out;
    if (produced > max_output - out->length() || out->Append(chunk, produced) != kCodecOk) {
      inflateEnd(&zs);
      return -1;
    }
  } while (zs.avail_out == 0);
  return inflateEnd(&zs) == Z_OK ? 0 : -1;
}

bool Aes128CbcEncrypt(uint8_t* out, const uint8_t* in, size_t length, const uint8_t key[16], const uint8_t iv[16]) {
  return AesCbc(true, out, in, length, key, iv);
}

bool Aes128CbcDecrypt(uint8_t* out, const uint8_t* in, size_t length, const uint8_t key[16], const uint8_t iv[16]) {
  return AesCbc(false, out, in, length, key, iv);
}

namespace utils {

std::string RsaPublicEncrypt(const std::string& text, const char* public_key_pem) {
  if (public_key_pem == nullptr) return std::string();
  // A failure is answered with an empty text; what the library queued about
  // it is taken back off this thread's error queue, where a later, unrelated
  // caller on the same thread would take it for its own.
  ERR_set_mark();
  BIO* bio = BIO_new_mem_buf(public_key_pem, -1);
  if (bio == nullptr) {
    ERR_pop_to_mark();
    return std::string();
  }
  // The key is read into a fresh object: a failed read may or may not free a
  // key object handed to it, so none is.
  RSA* rsa = PEM_read_bio_RSA_PUBKEY(bio, nullptr, nullptr, nullptr);
  if (rsa == nullptr) {
    BIO_free_all(bio);
    ERR_pop_to_mark();
    return std::string();
  }
  std::string result;
  const int size = RSA_size(rsa);
  std::vector<uint8_t> area(static_cast<size_t>(size) + 1, 0);
  const int n = RSA_public_encrypt(static_cast<int>(text.size()), reinterpret_cast<const uint8_t*>(text.data()),
                                   area.data(), rsa, RSA_PKCS1_PADDING);
  if (n >= 0) result = Base64Encode(area.data(), static_cast<size_t>(n));
  BIO_free_all(bio);
  RSA_free(rsa);
  if (n < 0) {
    ERR_pop_to_mark();
  } else {
    ERR_clear_last_mark();
  }
  return result;
}

std::string Base64Encode(const uint8_t* bytes, size_t n) {
  std::string out;
  if (bytes == nullptr || n == 0) return out;
  out.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kTallyBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kTallyBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kTallyBase64Alphabet[(v >> 6) & 63]);
    out.push_back(kTallyBase64Alphabet[v & 63]);
  }
  if (n - i == 1) {
    const uint32_t v = bytes[i] << 16;
    out.push_back(kTallyBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kTallyBase64Alphabet[(v >> 12) & 63]);
    out += "==";
  } else if (n - i == 2) {
    const uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kTallyBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kTallyBase64Alphabet[(v >> 12) & 63]);
    out.push_back(kTallyBase64Alphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

}  // namespace utils
