// The whole reply road from hostile bytes. The first byte picks how far in
// the hostile part starts:
//   0: the reply frame itself;
//   1: the gzip stream inside the ciphertext (padded and encrypted here with
//      the session key, then framed);
//   2: the envelope inside the gzip stream (compressed here, then as 1).
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto_utils.h"
#include "messages.h"
#include "packing.h"

namespace {

std::string Frame(const CodecBuffer& gzip_stream) {
  CodecBuffer padded(gzip_stream.data(), gzip_stream.length());
  const uint32_t m = padded.length();
  const uint32_t size = (m / 16 + 1) * 16;
  const std::string pad(size - m, static_cast<char>(size - m));
  padded.Append(pad.data(), static_cast<uint32_t>(pad.size()));
  const auto* key = reinterpret_cast<const uint8_t*>(GetSessionKey().key);
  std::string cipher(size, '\0');
  Aes128CbcEncrypt(reinterpret_cast<uint8_t*>(&cipher[0]), padded.data(), size, key, key);
  common::SocketResponsePackage package;
  package.field2.Assign(cipher);
  CodecStream stream;
  package.Write(stream);
  std::string frame("\0\0", 2);
  frame += stream.buffer().str();
  frame += "\r\n";
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const CodecBuffer rest(data + 1, static_cast<uint32_t>(size - 1));
  std::string reply;
  switch (data[0] % 3) {
    case 0:
      reply.assign(reinterpret_cast<const char*>(data + 1), size - 1);
      break;
    case 1:
      reply = Frame(rest);
      break;
    default: {
      CodecBuffer gz;
      if (GzipCompress(rest, &gz) != 0) return 0;
      reply = Frame(gz);
      break;
    }
  }
  int code = 0;
  UnpackTallyResponse(reply, code);
  return 0;
}
