// Envelope decode (header fields and body map) from hostile bytes.
#include <cstddef>
#include <cstdint>

#include "packet_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto envelope = PacketEnvelope::Create();
  if (envelope->Decode(data, static_cast<uint32_t>(size)) == kCodecOk) {
    const uint8_t* detail = nullptr;
    uint32_t n = 0;
    envelope->data.body().Find("detail", 6, &detail, &n);
  }
  return 0;
}
