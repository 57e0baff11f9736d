/*
 * Encodes and decodes a tagged binary format: each field is a head, with the tag in the high
 * nibble and the type in the low nibble, or 0xF0 plus type followed by a tag byte for tags 15 and
 * up, then a big-endian payload. CodecBuffer holds bytes under a 32-bit length limit, CodecList
 * packs variable-size elements into one string with an offsets array, and CodecMap pairs two such
 * lists. CodecStream writes by appending fields to its buffer and reads by moving a cursor,
 * finding each field by tag with SkipToTag. Because lower tags are skipped on the way, fields must
 * be written, and read back, in ascending tag order. Lists and maps are captured as raw encoded
 * fields, and a nested struct is decoded through a fresh inner stream over its body bytes.
 */
#include "codec.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace {

uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t LoadBe32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint64_t LoadBe64(const uint8_t* p) {
  // High word first: bytes 00 00 00 01 00 00 00 02 give 0x0000000100000002.
  return (static_cast<uint64_t>(LoadBe32(p)) << 32) | LoadBe32(p + 4);
}

void StoreBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void StoreBe32(uint8_t* p, uint32_t v) {
  // Fills from the last byte backwards: 0x01020304 becomes 01 02 03 04.
  for (int i = 3; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

void StoreBe64(uint8_t* p, uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

}  // namespace

// ---------------------------------------------------------------- CodecBuffer

int32_t CodecBuffer::Reserve(uint32_t n) {
  // An allocation failure comes back as kCodecBadArgument instead of an exception, as in every
  // method below that catches.
  try {
    bytes_.reserve(n);
  } catch (const std::exception&) {
    return kCodecBadArgument;
  }
  return kCodecOk;
}

int32_t CodecBuffer::Append(const void* bytes, uint32_t n) {
  if (n == 0) return kCodecOk;
  if (bytes == nullptr) return kCodecBadArgument;
  // The sum is taken in 64 bits so it cannot wrap, and the total stays below 0xFFFFFFFF: size
  // 0xFFFFFFF0 plus 15 reaches the maximum and is refused.
  if (static_cast<uint64_t>(bytes_.size()) + n >= std::numeric_limits<uint32_t>::max()) return kCodecBadArgument;
  try {
    bytes_.append(static_cast<const char*>(bytes), n);
  } catch (const std::exception&) {
    return kCodecBadArgument;
  }
  return kCodecOk;
}

int32_t CodecBuffer::Assign(const void* bytes, uint32_t n) {
  // A null pointer is allowed only with n 0, which empties the buffer.
  if (n != 0 && bytes == nullptr) return kCodecBadArgument;
  if (n >= std::numeric_limits<uint32_t>::max()) return kCodecBadArgument;
  try {
    bytes_.assign(static_cast<const char*>(bytes), n);
  } catch (const std::exception&) {
    return kCodecBadArgument;
  }
  return kCodecOk;
}

int32_t CodecBuffer::Assign(const std::string& s) {
  if (s.size() >= std::numeric_limits<uint32_t>::max()) return kCodecBadArgument;
  return Assign(s.data(), static_cast<uint32_t>(s.size()));
}

// ------------------------------------------------------------------ CodecList

CodecList::CodecList(const char* type_name) : type_name_(type_name ? type_name : "") {}

// offsets_ holds one entry more than there are elements: element i spans offsets_[i] up to
// offsets_[i+1] in data_. The element count is capped at the int32_t maximum because indexes are
// int32_t.
int32_t CodecList::Append(const void* bytes, uint32_t n) {
  if (n != 0 && bytes == nullptr) return kCodecBadArgument;
  if (static_cast<uint64_t>(data_.size()) + n >= std::numeric_limits<uint32_t>::max() ||
      offsets_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return kCodecBadArgument;
  }
  try {
    // With room reserved, push_back cannot throw once the bytes are appended; if append throws,
    // data_ is cut back to the last end so the two stay in step.
    offsets_.reserve(offsets_.size() + 1);
    data_.append(static_cast<const char*>(bytes), n);
    offsets_.push_back(static_cast<uint32_t>(data_.size()));
  } catch (const std::exception&) {
    data_.resize(offsets_.back());
    return kCodecBadArgument;
  }
  return kCodecOk;
}

// *size is in and out: capacity on entry, bytes copied on success, 0 on any failure. E.g. a 5-byte
// element with *size 4 gives kCodecTooLarge and *size 0.
int32_t CodecList::Get(int32_t index, void* out, int32_t* size) const {
  if (out == nullptr || size == nullptr || index < 0 || *size < 0) {
    if (size != nullptr) *size = 0;
    return kCodecBadArgument;
  }
  if (index >= count()) {
    *size = 0;
    return kCodecNotFound;
  }
  const uint32_t n = ElementSize(index);
  if (n > static_cast<uint32_t>(*size)) {
    *size = 0;
    return kCodecTooLarge;
  }
  if (n != 0) std::memcpy(out, Element(index), n);
  *size = static_cast<int32_t>(n);
  return kCodecOk;
}

uint32_t CodecList::ElementSize(int32_t index) const {
  if (index < 0 || index >= count()) return 0;
  return offsets_[index + 1] - offsets_[index];
}

const uint8_t* CodecList::Element(int32_t index) const {
  if (index < 0 || index >= count()) return nullptr;
  return reinterpret_cast<const uint8_t*>(data_.data()) + offsets_[index];
}

// Drops the last end and trims data_ back to the new last end, undoing the last Append.
void CodecList::RemoveLast() {
  if (count() == 0) return;
  offsets_.pop_back();
  data_.resize(offsets_.back());
}

// Keeps only the first offset, the start of element 0.
void CodecList::Clear() {
  offsets_.resize(1);
  data_.clear();
}

// ------------------------------------------------------------------- CodecMap

CodecMap::CodecMap(const char* key_type, const char* value_type) : keys_(key_type), values_(value_type) {}

int32_t CodecMap::Put(const void* key, uint32_t key_length, const void* value, uint32_t value_length) {
  int32_t rc = keys_.Append(key, key_length);
  if (rc != kCodecOk) return rc;
  rc = values_.Append(value, value_length);
  if (rc != kCodecOk) keys_.RemoveLast();  // the two lists stay the same length
  return rc;
}

// Returns the first key whose bytes are equal; Put allows duplicates, so later ones are never
// found. *value points into the map's storage and stays valid only until the map changes.
int32_t CodecMap::Find(const void* key, uint32_t key_length, const uint8_t** value,
                       uint32_t* value_length) const {
  if ((key == nullptr && key_length != 0) || value == nullptr || value_length == nullptr) return kCodecBadArgument;
  for (int32_t i = 0; i < keys_.count(); ++i) {
    if (keys_.ElementSize(i) == key_length && (key_length == 0 || std::memcmp(keys_.Element(i), key, key_length) == 0)) {
      *value = values_.Element(i);
      *value_length = values_.ElementSize(i);
      return kCodecOk;
    }
  }
  return kCodecNotFound;
}

// Every failure, including a buffer that is too small, is reported as kCodecNotFound; the key may
// already be copied when the value fails.
int32_t CodecMap::GetPair(int32_t index, void* key, int32_t* key_size, void* value, int32_t* value_size) const {
  if (keys_.Get(index, key, key_size) != kCodecOk) return kCodecNotFound;
  if (values_.Get(index, value, value_size) != kCodecOk) return kCodecNotFound;
  return kCodecOk;
}

void CodecMap::Clear() {
  keys_.Clear();
  values_.Clear();
}

// ---------------------------------------------------------------- CodecStream

int32_t CodecStream::SetBuffer(const void* bytes, uint32_t n) {
  // The cursor is reset even when Assign fails.
  cursor_ = 0;
  return buffer_.Assign(bytes, n);
}

void CodecStream::Clear() {
  buffer_.Clear();
  cursor_ = 0;
}

void CodecStream::SetError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Messages longer than last_error_ are truncated to fit.
  std::vsnprintf(last_error_, sizeof(last_error_), format, args);
  va_end(args);
}

int32_t CodecStream::Overflow() {
  SetError("buffer overflow when peekBuf, over %u.", length());
  return kCodecDecodeError;
}

int32_t CodecStream::Take(void* out, uint32_t n) {
  // Every cursor move is checked this way, so cursor_ never passes length() and length() -
  // cursor_, the unread count, cannot wrap.
  if (n > length() - cursor_) return Overflow();
  std::memcpy(out, data() + cursor_, n);
  cursor_ += n;
  return kCodecOk;
}

int32_t CodecStream::SkipBytes(uint64_t n) {
  if (n > length() - cursor_) return Overflow();
  cursor_ += static_cast<uint32_t>(n);
  return kCodecOk;
}

// Leaves the cursor where it is. E.g. 0x23 is tag 2, type 3; 0xF3 0x14 is tag 20, type 3.
int32_t CodecStream::PeekHead(CodecHead* head, uint32_t* head_size) {
  if (cursor_ >= length()) return Overflow();
  const uint8_t b = data()[cursor_];
  head->type = b & 0x0F;
  if ((b >> 4) == 0x0F) {
    if (length() - cursor_ < 2) return Overflow();
    head->tag = data()[cursor_ + 1];
    *head_size = 2;
  } else {
    head->tag = static_cast<uint8_t>(b >> 4);
    *head_size = 1;
  }
  return kCodecOk;
}

int32_t CodecStream::ReadHead(CodecHead* head) {
  uint32_t size = 0;
  CodecHead h;
  const int32_t rc = PeekHead(&h, &size);
  if (rc != kCodecOk) return rc;
  // head_start_ marks where the last head read began; ReadStruct uses it to find where a struct
  // body ends.
  head_start_ = cursor_;
  cursor_ += size;
  head_ = h;
  if (head != nullptr) *head = h;
  return kCodecOk;
}

int32_t CodecStream::WriteHead(uint8_t type, uint8_t tag) {
  head_.type = type;
  head_.tag = tag;
  // Tags below 15 share one byte with the type; 15 itself needs the two-byte form, because 0xF in
  // the high nibble marks that form.
  if (tag < 15) {
    const uint8_t b = static_cast<uint8_t>((tag << 4) | type);
    return buffer_.Append(&b, 1);
  }
  const uint8_t b[2] = {static_cast<uint8_t>(0xF0 | type), tag};
  return buffer_.Append(b, 2);
}

// ---------------------------------------------------------------- navigation

int32_t CodecStream::SkipToTag(uint8_t tag) {
  // Tags ascend, so the search stops at the first head whose tag is not lower, or at a struct end;
  // a match is only peeked, leaving the cursor on its head for FindField.
  for (;;) {
    CodecHead h;
    uint32_t size = 0;
    int32_t rc = PeekHead(&h, &size);
    if (rc != kCodecOk) return rc;
    if (h.tag >= tag || h.type == kCodecStructEnd) {
      if (h.tag == tag) return kCodecOk;
      SetError("tag %d not found", h.tag);
      return kCodecDecodeError;
    }
    head_start_ = cursor_;
    cursor_ += size;
    head_ = h;
    rc = SkipPayload(h.type);
    if (rc != kCodecOk) return rc;
  }
}

// Consumes one whole field, head and payload.
int32_t CodecStream::SkipField() {
  CodecHead h;
  const int32_t rc = ReadHead(&h);
  if (rc != kCodecOk) return rc;
  return SkipPayload(h.type);
}

// Expects the cursor just after a struct-begin head and consumes through its matching end head,
// nested structs included.
int32_t CodecStream::SkipToStructEnd() { return SkipPayload(kCodecStructBegin); }

// Counts are int32 fields with tag 0 and so share its size reduction: 0 is a bare zero head, 3 a
// one-byte integer field.
int32_t CodecStream::ReadCount(int32_t* count) { return ReadInt32(count, 0, true); }

// Nested lists, maps and structs are walked with an explicit stack rather
// than by recursion: hostile input can nest as deep as it is long, and must
// not be able to exhaust the thread's stack. Every frame pushed has consumed
// at least one head byte, so the stack never outgrows the input.
int32_t CodecStream::SkipPayload(uint8_t type) {
  struct Frame {
    // For a map, counted as two fields per entry, key and value.
    uint64_t fields;  // whole fields still to skip (lists and maps)
    bool to_end;      // a struct body: skip until its end head
  };
  std::vector<Frame> stack;

  // Skips a payload that needs no nesting, or pushes the frame that will.
  auto begin = [&](uint8_t t) -> int32_t {
    switch (t) {
      case kCodecInt8:
        return SkipBytes(1);
      case kCodecInt16:
        return SkipBytes(2);
      case kCodecInt32:
      case kCodecFloat:
        return SkipBytes(4);
      case kCodecInt64:
      case kCodecDouble:
        return SkipBytes(8);
      case kCodecString1: {
        uint8_t n = 0;
        const int32_t rc = Take(&n, 1);
        return rc != kCodecOk ? rc : SkipBytes(n);
      }
      // The 4-byte length is not held to kCodecMaxStringLength here; SkipBytes still bounds it by
      // the bytes left.
      case kCodecString4: {
        uint8_t b[4];
        const int32_t rc = Take(b, 4);
        return rc != kCodecOk ? rc : SkipBytes(LoadBe32(b));
      }
      case kCodecMapType:
      case kCodecListType: {
        int32_t count = 0;
        const int32_t rc = ReadCount(&count);
        if (rc != kCodecOk) return rc;
        // A count of zero or below pushes no frame, so the collection counts as empty. The product
        // is taken in 64 bits: a map count of 3 gives 6 fields.
        if (count > 0) {
          const uint64_t fields = static_cast<uint64_t>(count) * (t == kCodecMapType ? 2 : 1);
          try {
            stack.push_back({fields, false});
          } catch (const std::exception&) {
            return kCodecBadArgument;
          }
        }
        return kCodecOk;
      }
      case kCodecStructBegin:
        try {
          stack.push_back({0, true});
        } catch (const std::exception&) {
          return kCodecBadArgument;
        }
        return kCodecOk;
      case kCodecStructEnd:
      case kCodecZero:
        return kCodecOk;
      // A byte list is an Int8-typed inner head, a count and raw bytes, so it is skipped in one
      // step rather than element by element.
      case kCodecByteList: {
        CodecHead inner;
        int32_t rc = ReadHead(&inner);
        if (rc != kCodecOk) return rc;
        if (inner.type != kCodecInt8) {
          SetError("skipField with invalid type, type value: %d, %d.", kCodecByteList, inner.type);
          return kCodecDecodeError;
        }
        int32_t count = 0;
        rc = ReadCount(&count);
        if (rc != kCodecOk) return rc;
        if (count < 0) return Overflow();
        return SkipBytes(static_cast<uint64_t>(count));
      }
      default:
        SetError("skipField with invalid type, type value:%d.", t);
        return kCodecDecodeError;
    }
  };

  int32_t rc = begin(type);
  // A struct frame reads heads until its end head; a list or map frame counts down fields, each
  // taking one head and its payload, and pops at zero. E.g. a list of two structs: frame {2}; the
  // first head pushes {0, true}, which runs to its end head, then {1} repeats this once more.
  while (rc == kCodecOk && !stack.empty()) {
    CodecHead h;
    if (stack.back().to_end) {
      rc = ReadHead(&h);
      if (rc != kCodecOk) break;
      if (h.type == kCodecStructEnd) {
        stack.pop_back();
        continue;
      }
      rc = begin(h.type);
    } else {
      if (stack.back().fields == 0) {
        stack.pop_back();
        continue;
      }
      --stack.back().fields;
      rc = ReadHead(&h);
      if (rc != kCodecOk) break;
      rc = begin(h.type);
    }
  }
  return rc;
}

// On success the cursor is past the head and head_ holds it. Any failure of the search, not only a
// missing tag, becomes kCodecOptionalAbsent when the field is optional.
int32_t CodecStream::FindField(uint8_t tag, bool required) {
  if (SkipToTag(tag) != kCodecOk) {
    if (required) {
      SetError("require field not exist, tag: %d", tag);
      return kCodecDecodeError;
    }
    return kCodecOptionalAbsent;
  }
  return ReadHead(nullptr);
}

// -------------------------------------------------------------------- writers

int32_t CodecStream::WriteChar(int8_t value, uint8_t tag) {
  // Zero has its own type with no payload, so a zero of any integer width takes only the head.
  if (value == 0) return WriteHead(kCodecZero, tag);
  const int32_t rc = WriteHead(kCodecInt8, tag);
  if (rc != kCodecOk) return rc;
  const uint8_t b = static_cast<uint8_t>(value);
  return buffer_.Append(&b, 1);
}

int32_t CodecStream::WriteBool(bool value, uint8_t tag) { return WriteChar(value ? 1 : 0, tag); }

int32_t CodecStream::WriteShort(int16_t value, uint8_t tag) {
  // The integer writers chain downwards, each using the smallest type that holds the value:
  // WriteInt64(300) goes through WriteInt32 to WriteShort, which writes Int16 because 300 is above
  // 127.
  if (value >= -128 && value <= 127) return WriteChar(static_cast<int8_t>(value), tag);
  const int32_t rc = WriteHead(kCodecInt16, tag);
  if (rc != kCodecOk) return rc;
  uint8_t b[2];
  StoreBe16(b, static_cast<uint16_t>(value));
  return buffer_.Append(b, 2);
}

// Widened first so that 200 is written as Int16 200 rather than as an Int8 that reads back as -56.
int32_t CodecStream::WriteUInt8(uint8_t value, uint8_t tag) { return WriteShort(static_cast<int16_t>(value), tag); }

int32_t CodecStream::WriteInt32(int32_t value, uint8_t tag) {
  if (value >= -32768 && value <= 32767) return WriteShort(static_cast<int16_t>(value), tag);
  const int32_t rc = WriteHead(kCodecInt32, tag);
  if (rc != kCodecOk) return rc;
  uint8_t b[4];
  StoreBe32(b, static_cast<uint32_t>(value));
  return buffer_.Append(b, 4);
}

int32_t CodecStream::WriteUInt16(uint16_t value, uint8_t tag) { return WriteInt32(static_cast<int32_t>(value), tag); }

int32_t CodecStream::WriteInt64(int64_t value, uint8_t tag) {
  if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
    return WriteInt32(static_cast<int32_t>(value), tag);
  }
  const int32_t rc = WriteHead(kCodecInt64, tag);
  if (rc != kCodecOk) return rc;
  uint8_t b[8];
  StoreBe64(b, static_cast<uint64_t>(value));
  return buffer_.Append(b, 8);
}

int32_t CodecStream::WriteUInt32(uint32_t value, uint8_t tag) { return WriteInt64(static_cast<int64_t>(value), tag); }

int32_t CodecStream::WriteFloat(float value, uint8_t tag) {
  const int32_t rc = WriteHead(kCodecFloat, tag);
  if (rc != kCodecOk) return rc;
  uint32_t bits;
  // The bit pattern is copied out unchanged and stored big-endian; ReadFloat reverses this.
  std::memcpy(&bits, &value, 4);
  uint8_t b[4];
  StoreBe32(b, bits);
  return buffer_.Append(b, 4);
}

int32_t CodecStream::WriteDouble(double value, uint8_t tag) {
  const int32_t rc = WriteHead(kCodecDouble, tag);
  if (rc != kCodecOk) return rc;
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  uint8_t b[8];
  StoreBe64(b, bits);
  return buffer_.Append(b, 8);
}

int32_t CodecStream::WriteString(const void* bytes, uint32_t n, uint8_t tag) {
  if (n != 0 && bytes == nullptr) return kCodecBadArgument;
  if (n > kCodecMaxStringLength) {
    SetError("invalid string size, tag: %d, size: %u", tag, n);
    return kCodecTooLarge;
  }
  int32_t rc;
  // Up to 255 bytes take a one-byte length; longer strings take four bytes.
  if (n <= 255) {
    rc = WriteHead(kCodecString1, tag);
    const uint8_t len = static_cast<uint8_t>(n);
    if (rc == kCodecOk) rc = buffer_.Append(&len, 1);
  } else {
    rc = WriteHead(kCodecString4, tag);
    uint8_t len[4];
    StoreBe32(len, n);
    if (rc == kCodecOk) rc = buffer_.Append(len, 4);
  }
  if (rc != kCodecOk) return rc;
  return buffer_.Append(bytes, n);
}

// Written as a map field whose count is a tag-0 int, then each entry as a string with tag 0 for
// the key and a string with tag 1 for the value.
int32_t CodecStream::WriteStringMap(const CodecMap& map, uint8_t tag) {
  int32_t rc = WriteHead(kCodecMapType, tag);
  if (rc == kCodecOk) rc = WriteInt32(map.size(), 0);
  for (int32_t i = 0; rc == kCodecOk && i < map.size(); ++i) {
    rc = WriteString(map.keys().Element(i), map.keys().ElementSize(i), 0);
    if (rc == kCodecOk) rc = WriteString(map.values().Element(i), map.values().ElementSize(i), 1);
  }
  return rc;
}

// Elements are taken to be complete encoded fields, as ReadList stores them, and are appended
// verbatim after the count.
int32_t CodecStream::WriteList(const CodecList& list, uint8_t tag) {
  int32_t rc = WriteHead(kCodecListType, tag);
  if (rc == kCodecOk) rc = WriteInt32(list.count(), 0);
  for (int32_t i = 0; rc == kCodecOk && i < list.count(); ++i) {
    rc = buffer_.Append(list.Element(i), list.ElementSize(i));
  }
  return rc;
}

int32_t CodecStream::WriteByteList(const void* bytes, uint32_t n, uint8_t tag) {
  if (n != 0 && bytes == nullptr) return kCodecBadArgument;
  if (n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return kCodecTooLarge;
  int32_t rc = WriteHead(kCodecByteList, tag);
  // ReadByteList and SkipPayload require this inner head to carry the kCodecInt8 type.
  const uint8_t inner = 0x00;
  if (rc == kCodecOk) rc = buffer_.Append(&inner, 1);
  if (rc == kCodecOk) rc = WriteInt32(static_cast<int32_t>(n), 0);
  if (rc == kCodecOk) rc = buffer_.Append(bytes, n);
  return rc;
}

int32_t CodecStream::WriteStruct(const CodecMessage& message, uint8_t tag) {
  CodecStream inner;
  // Encoding into a scratch stream first means a failure leaves this buffer unchanged; its error
  // text is copied over.
  int32_t rc = message.Write(inner);
  if (rc != kCodecOk) {
    std::memcpy(last_error_, inner.last_error_, sizeof(last_error_));
    return rc;
  }
  rc = WriteHead(kCodecStructBegin, tag);
  if (rc == kCodecOk) rc = buffer_.Append(inner.data(), inner.length());
  const uint8_t end = kCodecStructEnd;
  // The closing byte is a bare end head with tag 0.
  if (rc == kCodecOk) rc = buffer_.Append(&end, 1);
  return rc;
}

// -------------------------------------------------------------------- readers

int32_t CodecStream::ReadIntegral(int64_t* out, uint8_t tag, bool required, uint8_t widest,
                                  const char* mismatch_format) {
  // kCodecZero reads as 0 with no payload; a stored type whose code is above widest is refused.
  int32_t rc = FindField(tag, required);
  if (rc != kCodecOk) return rc;
  const uint8_t type = head_.type;
  if (type == kCodecZero) {
    *out = 0;
    return kCodecOk;
  }
  if (type > widest) {
    SetError(mismatch_format, tag, type);
    return kCodecDecodeError;
  }
  uint8_t b[8];
  switch (type) {
    case kCodecInt8:
      rc = Take(b, 1);
      // The casts sign-extend: an Int8 byte 0xFF reads as -1, an Int16 0xFF38 as -200.
      if (rc == kCodecOk) *out = static_cast<int8_t>(b[0]);
      break;
    case kCodecInt16:
      rc = Take(b, 2);
      if (rc == kCodecOk) *out = static_cast<int16_t>(LoadBe16(b));
      break;
    case kCodecInt32:
      rc = Take(b, 4);
      if (rc == kCodecOk) *out = static_cast<int32_t>(LoadBe32(b));
      break;
    default:
      rc = Take(b, 8);
      if (rc == kCodecOk) *out = static_cast<int64_t>(LoadBe64(b));
      break;
  }
  return rc;
}

namespace {
// The mismatch texts of the integer readers (bool, uint8, uint16 and uint32
// read as char, short, int32 and int64).
constexpr char kCharMismatch[] = "read 'Char' type mismatch, tag: %d, get type: %d.";
constexpr char kShortMismatch[] = "read 'Short' type mismatch, tag: %d, get type: %d.";
constexpr char kInt32Mismatch[] = "read 'Int32' type mismatch, tag: %d, get type: %d.";
constexpr char kInt64Mismatch[] = "read 'Int64' type mismatch, tag: %d, get type: %d.";
}  // namespace

// An absent optional field returns kCodecOk and leaves *out untouched; out is checked only after
// the field is consumed, so a null out still moves the cursor past it.
#define TALLY_CODEC_READ_INTEGRAL(widest, mismatch_format, assign)           \
  int64_t value = 0;                                                         \
  int32_t rc = ReadIntegral(&value, tag, required, widest, mismatch_format); \
  if (rc == kCodecOptionalAbsent) return kCodecOk;                           \
  if (rc != kCodecOk) return rc;                                             \
  if (out == nullptr) return kCodecBadArgument;                              \
  assign;                                                                    \
  return kCodecOk

int32_t CodecStream::ReadChar(int8_t* out, uint8_t tag, bool required) {
  TALLY_CODEC_READ_INTEGRAL(kCodecInt8, kCharMismatch, *out = static_cast<int8_t>(value));
}

int32_t CodecStream::ReadBool(bool* out, uint8_t tag, bool required) {
  TALLY_CODEC_READ_INTEGRAL(kCodecInt8, kCharMismatch, *out = value != 0);
}

int32_t CodecStream::ReadShort(int16_t* out, uint8_t tag, bool required) {
  TALLY_CODEC_READ_INTEGRAL(kCodecInt16, kShortMismatch, *out = static_cast<int16_t>(value));
}

int32_t CodecStream::ReadUInt8(uint8_t* out, uint8_t tag, bool required) {
  // Accepts Int16 to match WriteUInt8: 200 comes back as Int16 200 and then casts to 200.
  TALLY_CODEC_READ_INTEGRAL(kCodecInt16, kShortMismatch, *out = static_cast<uint8_t>(value));
}

int32_t CodecStream::ReadInt32(int32_t* out, uint8_t tag, bool required) {
  TALLY_CODEC_READ_INTEGRAL(kCodecInt32, kInt32Mismatch, *out = static_cast<int32_t>(value));
}

int32_t CodecStream::ReadUInt16(uint16_t* out, uint8_t tag, bool required) {
  TALLY_CODEC_READ_INTEGRAL(kCodecInt32, kInt32Mismatch, *out = static_cast<uint16_t>(value));
}

int32_t CodecStream::ReadInt64(int64_t* out, uint8_t tag, bool required) {
  TALLY_CODEC_READ_INTEGRAL(kCodecInt64, kInt64Mismatch, *out = value);
}

int32_t CodecStream::ReadUInt32(uint32_t* out, uint8_t tag, bool required) {
  // Accepts Int64 to match WriteUInt32: 0xFFFFFFFF is stored as Int64 4294967295 and casts back
  // unchanged.
  TALLY_CODEC_READ_INTEGRAL(kCodecInt64, kInt64Mismatch, *out = static_cast<uint32_t>(value));
}

#undef TALLY_CODEC_READ_INTEGRAL

int32_t CodecStream::ReadFloat(float* out, uint8_t tag, bool required) {
  int32_t rc = FindField(tag, required);
  if (rc == kCodecOptionalAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (out == nullptr) return kCodecBadArgument;
  if (head_.type == kCodecZero) {
    *out = 0.0f;
    return kCodecOk;
  }
  // Only Float or zero is accepted here, while ReadDouble also widens a stored Float.
  if (head_.type != kCodecFloat) {
    SetError("read 'Float' type mismatch, tag: %d, get type: %d.", tag, head_.type);
    return kCodecDecodeError;
  }
  uint8_t b[4];
  rc = Take(b, 4);
  if (rc != kCodecOk) return rc;
  const uint32_t bits = LoadBe32(b);
  std::memcpy(out, &bits, 4);
  return kCodecOk;
}

int32_t CodecStream::ReadDouble(double* out, uint8_t tag, bool required) {
  int32_t rc = FindField(tag, required);
  if (rc == kCodecOptionalAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (out == nullptr) return kCodecBadArgument;
  uint8_t b[8];
  switch (head_.type) {
    case kCodecZero:
      *out = 0.0;
      return kCodecOk;
    case kCodecFloat: {
      rc = Take(b, 4);
      if (rc != kCodecOk) return rc;
      const uint32_t bits = LoadBe32(b);
      float f;
      std::memcpy(&f, &bits, 4);
      *out = f;
      return kCodecOk;
    }
    case kCodecDouble: {
      rc = Take(b, 8);
      if (rc != kCodecOk) return rc;
      const uint64_t bits = LoadBe64(b);
      std::memcpy(out, &bits, 8);
      return kCodecOk;
    }
    default:
      SetError("read 'Double' type mismatch, tag: %d, get type: %d.", tag, head_.type);
      return kCodecDecodeError;
  }
}

int32_t CodecStream::ReadString(CodecBuffer* out, uint8_t tag, bool required) {
  int32_t rc = FindField(tag, required);
  if (rc == kCodecOptionalAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (out == nullptr) return kCodecBadArgument;
  uint32_t n = 0;
  if (head_.type == kCodecString1) {
    uint8_t len = 0;
    rc = Take(&len, 1);
    n = len;
  } else if (head_.type == kCodecString4) {
    uint8_t len[4];
    rc = Take(len, 4);
    if (rc != kCodecOk) return rc;
    n = LoadBe32(len);
    // Only the four-byte form can exceed the limit, since a one-byte length is at most 255.
    if (n > kCodecMaxStringLength) {
      SetError("invalid string size, tag: %d, size: %d", tag, static_cast<int32_t>(n));
      return kCodecDecodeError;
    }
  } else {
    SetError("read 'string' type mismatch, tag: %d, get type: %d.", tag, head_.type);
    return kCodecDecodeError;
  }
  if (rc != kCodecOk) return rc;
  // The length is believed only once the bytes are there.
  if (n > length() - cursor_) return Overflow();
  // The bytes are copied, and the cursor moves only once the copy succeeds.
  rc = out->Assign(data() + cursor_, n);
  if (rc != kCodecOk) return rc;
  cursor_ += n;
  return kCodecOk;
}

int32_t CodecStream::ReadByteList(CodecBuffer* out, uint8_t tag, bool required) {
  int32_t rc = FindField(tag, required);
  if (rc == kCodecOptionalAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (out == nullptr) return kCodecBadArgument;
  if (head_.type != kCodecByteList) {
    SetError("type mismatch, tag: %d, type: %d", tag, head_.type);
    return kCodecDecodeError;
  }
  CodecHead inner;
  rc = ReadHead(&inner);
  if (rc != kCodecOk) return rc;
  if (inner.type != kCodecInt8) {
    SetError("type mismatch, tag: %d, type: %d, %d", tag, kCodecByteList, inner.type);
    return kCodecDecodeError;
  }
  int32_t count = 0;
  rc = ReadCount(&count);
  if (rc != kCodecOk) return rc;
  // A negative count is refused here, whereas SkipPayload treats one as an empty list.
  if (count < 0) {
    SetError("invalid size, tag: %d, type: %d, %d, size: %d", tag, head_.type, kCodecInt8, count);
    return kCodecDecodeError;
  }
  if (static_cast<uint32_t>(count) > length() - cursor_) return Overflow();
  rc = out->Assign(data() + cursor_, static_cast<uint32_t>(count));
  if (rc != kCodecOk) return rc;
  cursor_ += static_cast<uint32_t>(count);
  return kCodecOk;
}

int32_t CodecStream::ReadMap(CodecMap* out, uint8_t tag, bool required) {
  int32_t rc = FindField(tag, required);
  if (rc == kCodecOptionalAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (out == nullptr) return kCodecBadArgument;
  if (head_.type != kCodecMapType) {
    SetError("read 'map' type mismatch, tag: %d, get type: %d.", tag, head_.type);
    return kCodecDecodeError;
  }
  int32_t count = 0;
  rc = ReadCount(&count);
  if (rc != kCodecOk) return rc;
  if (count < 0) {
    SetError("invalid map, tag: %d, size: %d", tag, count);
    return kCodecDecodeError;
  }
  // Each key and value is stored as its whole encoded field, head included, found by skipping and
  // cut out by cursor positions; Put appends, so entries already in out are kept.
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t key_start = cursor_;
    rc = SkipField();
    if (rc != kCodecOk) return rc;
    const uint32_t value_start = cursor_;
    rc = SkipField();
    if (rc != kCodecOk) return rc;
    rc = out->Put(data() + key_start, value_start - key_start, data() + value_start, cursor_ - value_start);
    if (rc != kCodecOk) return rc;
  }
  return kCodecOk;
}

int32_t CodecStream::ReadList(CodecList* out, uint8_t tag, bool required) {
  int32_t rc = FindField(tag, required);
  if (rc == kCodecOptionalAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (out == nullptr) return kCodecBadArgument;
  if (head_.type != kCodecListType) {
    SetError("read 'vector' type mismatch, tag: %d, get type: %d.", tag, head_.type);
    return kCodecDecodeError;
  }
  int32_t count = 0;
  rc = ReadCount(&count);
  if (rc != kCodecOk) return rc;
  if (count < 0) {
    SetError("invalid size, tag: %d, type: %d, size: %d", tag, head_.type, count);
    return kCodecDecodeError;
  }
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t start = cursor_;
    rc = SkipField();
    if (rc != kCodecOk) return rc;
    // Each element is stored as its whole encoded field, so WriteList can append it unchanged.
    rc = out->Append(data() + start, cursor_ - start);
    if (rc != kCodecOk) return rc;
  }
  return kCodecOk;
}

int32_t CodecStream::ReadStruct(CodecMessage* out, uint8_t tag, bool required) {
  int32_t rc = FindField(tag, required);
  if (rc == kCodecOptionalAbsent) return kCodecOk;
  if (rc != kCodecOk) return rc;
  if (out == nullptr) return kCodecBadArgument;
  if (head_.type != kCodecStructBegin) {
    SetError("read 'struct' type mismatch, tag: %d, get type: %d.", tag, head_.type);
    return kCodecDecodeError;
  }
  // start is just after the struct-begin head; the cursor ends past the closing end head, which is
  // the last head SkipToStructEnd reads.
  const uint32_t start = cursor_;
  rc = SkipToStructEnd();
  if (rc != kCodecOk) return rc;
  // The body runs up to the head that closed the struct.
  CodecStream inner;
  // E.g. an empty struct has its end head at start, giving a body of 0 bytes.
  rc = inner.SetBuffer(data() + start, head_start_ - start);
  if (rc != kCodecOk) return rc;
  // The message reads from its own stream and cursor; any error text it sets is copied back here.
  rc = out->Read(inner);
  if (rc != kCodecOk) std::memcpy(last_error_, inner.last_error_, sizeof(last_error_));
  return rc;
}
