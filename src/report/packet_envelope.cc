/*
 * Turns a PacketEnvelope into bytes and back with CodecStream. Encode writes the body map on its
 * own stream and stores those bytes in field7. It then writes a length placeholder and header
 * fields 1 to 10 on the cleared stream, and patches in the real big-endian length. Decode reads
 * the header fields after the length word, then points the same stream at field7 to read the body
 * map. When a step fails, both copy the stream's error text into last_error_.
 */
#include "packet_envelope.h"

#include <cstring>
#include <limits>
#include <new>

// Evaluates one codec call and, unless it gives kCodecOk, returns that code from the enclosing
// function; the do/while(0) lets it stand as a single statement after an if.
#define TALLY_STEP(expr)                       \
  do {                                         \
    const int32_t step_rc_ = (expr);           \
    if (step_rc_ != kCodecOk) return step_rc_; \
  } while (0)

int32_t WriteBodyMap(CodecStream& stream, const CodecMap& map, uint8_t tag) {
  TALLY_STEP(stream.WriteHead(kCodecMapType, tag));
  // The entry count is written at tag 0 after the map head so the reader knows how many pairs
  // follow; within each pair the name goes at tag 0 and the value at tag 1.
  TALLY_STEP(stream.WriteInt32(map.size(), 0));
  for (int32_t i = 0; i < map.size(); ++i) {
    TALLY_STEP(stream.WriteString(map.keys().Element(i), map.keys().ElementSize(i), 0));
    TALLY_STEP(stream.WriteByteList(map.values().Element(i), map.values().ElementSize(i), 1));
  }
  return kCodecOk;
}

int32_t ReadBodyMap(CodecStream& stream, CodecMap* map, uint8_t tag, bool required) {
  if (map == nullptr) return kCodecBadArgument;
  // An absent optional map counts as success and leaves `map` untouched; an absent required one
  // records the tag in the stream's error text.
  if (stream.SkipToTag(tag) != kCodecOk) {
    if (!required) return kCodecOk;
    stream.SetError("require field not exist, tag: %d", tag);
    return kCodecDecodeError;
  }
  CodecHead head;
  TALLY_STEP(stream.ReadHead(&head));
  if (head.type != kCodecMapType) {
    stream.SetError("read 'map' type mismatch, tag: %d, get type: %d.", tag, head.type);
    return kCodecDecodeError;
  }
  int32_t count = 0;
  TALLY_STEP(stream.ReadInt32(&count, 0, true));
  // A negative count is rejected; a count of 0 reads no pairs and succeeds.
  if (count < 0) {
    stream.SetError("invalid map, tag: %d, size: %d", tag, count);
    return kCodecDecodeError;
  }
  CodecBuffer name;
  CodecBuffer value;
  // The two buffers are reused for every pair, and Put receives each name and value as pointer and
  // length.
  for (int32_t i = 0; i < count; ++i) {
    TALLY_STEP(stream.ReadString(&name, 0, true));
    TALLY_STEP(stream.ReadByteList(&value, 1, true));
    TALLY_STEP(map->Put(name.data(), name.length(), value.data(), value.length()));
  }
  return kCodecOk;
}

std::unique_ptr<PacketEnvelope> PacketEnvelope::Create() {
  try {
    // A failed allocation throws std::bad_alloc, which derives from std::exception, so Create
    // answers null instead of throwing.
    return std::unique_ptr<PacketEnvelope>(new PacketEnvelope());
  } catch (const std::exception&) {
    return nullptr;
  }
}

int32_t PacketEnvelope::Encode(CodecBuffer* out) {
  if (out == nullptr) return kCodecBadArgument;
  CodecStream stream;
  // The body map is written at tag 0 on its own stream, and its encoded bytes become field7, so
  // the body travels as a byte list among the header fields.
  int32_t rc = WriteBodyMap(stream, data.body(), 0);
  if (rc == kCodecOk) rc = field7.Assign(stream.data(), stream.length());
  if (rc == kCodecOk) {
    // Clearing reuses the stream for the header. The four zero bytes hold the place of the length
    // word, so the stream length already counts them.
    stream.Clear();
    const uint8_t zero[4] = {0, 0, 0, 0};
    rc = stream.AppendRaw(zero, 4);  // room for the length word
  }
  if (rc == kCodecOk) rc = stream.WriteShort(field1, 1);
  if (rc == kCodecOk) rc = stream.WriteChar(field2, 2);
  if (rc == kCodecOk) rc = stream.WriteInt32(field3, 3);
  if (rc == kCodecOk) rc = stream.WriteInt32(field4, 4);
  if (rc == kCodecOk) rc = stream.WriteString(field5, 5);
  if (rc == kCodecOk) rc = stream.WriteString(field6, 6);
  if (rc == kCodecOk) rc = stream.WriteByteList(field7, 7);
  if (rc == kCodecOk) rc = stream.WriteInt32(field8, 8);
  if (rc == kCodecOk) rc = stream.WriteStringMap(field9, 9);
  if (rc == kCodecOk) rc = stream.WriteStringMap(field10, 10);
  if (rc != kCodecOk) {
    std::memcpy(last_error_, stream.last_error(), sizeof(last_error_));
    return rc;
  }
  // The total includes the four placeholder bytes. Example: a 100-byte stream gives the word 00 00
  // 00 64, followed by stream bytes 4 to 99.
  if (stream.length() > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return kCodecTooLarge;
  const uint32_t total = stream.length();
  uint8_t word[4] = {static_cast<uint8_t>(total >> 24), static_cast<uint8_t>(total >> 16),
                     static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
  rc = out->Assign(word, 4);
  // Only the bytes after the placeholder are appended, because `word` takes their place at the
  // front.
  if (rc == kCodecOk) rc = out->Append(stream.data() + 4, total - 4);
  return rc;
}

int32_t PacketEnvelope::Decode(const void* bytes, uint32_t n) {
  if (bytes == nullptr && n != 0) return kCodecBadArgument;
  CodecStream stream;
  // Fewer than four bytes cannot hold the length word, so this is reported as a decode error with
  // the byte count in the text.
  if (n < 4) {
    stream.SetError("buffer overflow when peekBuf, over %u.", n);
    std::memcpy(last_error_, stream.last_error(), sizeof(last_error_));
    return kCodecDecodeError;
  }
  const auto* p = static_cast<const uint8_t*>(bytes);
  // The stream starts after the length word; fields 1, 4, 5, 6 and 7 are read as required and the
  // rest as optional.
  int32_t rc = stream.SetBuffer(p + 4, n - 4);
  if (rc == kCodecOk) rc = stream.ReadShort(&field1, 1, true);
  if (rc == kCodecOk) rc = stream.ReadChar(&field2, 2, false);
  if (rc == kCodecOk) rc = stream.ReadInt32(&field3, 3, false);
  if (rc == kCodecOk) rc = stream.ReadInt32(&field4, 4, true);
  if (rc == kCodecOk) rc = stream.ReadString(&field5, 5, true);
  if (rc == kCodecOk) rc = stream.ReadString(&field6, 6, true);
  if (rc == kCodecOk) rc = stream.ReadByteList(&field7, 7, true);
  if (rc == kCodecOk) rc = stream.ReadInt32(&field8, 8, false);
  if (rc == kCodecOk) rc = stream.ReadMap(&field9, 9, false);
  if (rc == kCodecOk) rc = stream.ReadMap(&field10, 10, false);
  // The same stream is pointed at field7's bytes, so the body map is read from the envelope's own
  // copy of them.
  if (rc == kCodecOk) rc = stream.SetBuffer(field7.data(), field7.length());
  if (rc == kCodecOk) {
    // Clearing first keeps entries from an earlier Decode from mixing with this one.
    data.body().Clear();
    rc = ReadBodyMap(stream, &data.body(), 0, false);
  }
  if (rc != kCodecOk) {
    std::memcpy(last_error_, stream.last_error(), sizeof(last_error_));
    return rc;
  }
  // The length word is stored only after every field decoded, assembled big-endian from the first
  // four bytes; for example 00 00 01 2C gives 300.
  data.set_stored_length(static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3]));
  return kCodecOk;
}
