// Builds collector replies the way the collector does, for the reply tests.
#pragma once

#include <cstring>
#include <string>

#include "crypto_utils.h"
#include "messages.h"
#include "packet_envelope.h"
#include "packing.h"

namespace tally_test {

struct ReplyOptions {
  bool with_detail = true;
  bool whole_blocks = true;
  const char* key = nullptr;  // AES key and IV; the session key when null
};

// The reply frame: 2 bytes, an encoded common.SocketResponsePackage whose
// field 2 is the encrypted envelope carrying `code`, then "\r\n".
inline std::string BuildReply(int8_t code, const ReplyOptions& options = ReplyOptions()) {
  auto response = common::ResponsePackage::Create();
  response->field0 = code;
  response->field3.Assign("ok", 2);
  CodecStream detail;
  detail.WriteStruct(*response, 0);
  auto envelope = PacketEnvelope::Create();
  envelope->field1 = 3;
  envelope->field5.Assign("test", 4);
  if (options.with_detail) {
    envelope->data.body().Put("detail", 6, detail.data(), detail.length());
  } else {
    envelope->data.body().Put("other", 5, detail.data(), detail.length());
  }
  CodecBuffer plain;
  envelope->Encode(&plain);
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

  auto socket = common::SocketResponsePackage::Create();
  socket->field0 = 0;
  socket->field1.Put("ulp_version", 11, "3.0", 3);
  socket->field2.Assign(cipher);
  CodecStream out;
  socket->Write(out);
  const uint32_t total = out.length() + 4;
  std::string frame;
  frame.push_back(static_cast<char>(total >> 8));
  frame.push_back(static_cast<char>(total));
  frame += out.buffer().str();
  frame += "\r\n";
  return frame;
}

}  // namespace tally_test
