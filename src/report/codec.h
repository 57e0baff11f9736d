// The tagged binary codec that every upload frame and every collector reply
// is written in.
//
// A message is a sequence of fields; each field is a head (4-bit type, 8-bit
// tag) followed by a payload whose shape the type decides. Numbers travel
// big-endian and integers always take the narrowest type that holds them.
// Readers look fields up by ascending tag and skip what they do not ask for,
// so old readers tolerate new fields and absent optional fields are simply
// not found.
//
// Every operation answers an integer result code (kCodecOk on success). The
// containers own their memory; an allocation that fails is kCodecBadArgument.
// Nothing here is shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Result codes.
constexpr int32_t kCodecOk = 0;
// List index out of range, map key absent, a pair that does not fit.
constexpr int32_t kCodecNotFound = -1;
// An element larger than the caller's buffer; a string over the limit given to a writer.
constexpr int32_t kCodecTooLarge = -2;
// Type mismatch, required field absent, bad size, input exhausted.
constexpr int32_t kCodecDecodeError = -3;
// A null or negative argument, or an allocation that failed.
constexpr int32_t kCodecBadArgument = -5;
// Only between the field search and the readers; never returned to a caller.
constexpr int32_t kCodecOptionalAbsent = -6;

// Longest string a writer accepts and a reader believes.
constexpr uint32_t kCodecMaxStringLength = 104857600;

// Field types (the low nibble of a head).
enum CodecType : uint8_t {
  kCodecInt8 = 0,
  kCodecInt16 = 1,
  kCodecInt32 = 2,
  kCodecInt64 = 3,
  kCodecFloat = 4,
  kCodecDouble = 5,
  kCodecString1 = 6,  // 1-byte length
  kCodecString4 = 7,  // 4-byte big-endian length
  kCodecMapType = 8,
  kCodecListType = 9,
  kCodecStructBegin = 10,
  kCodecStructEnd = 11,
  kCodecZero = 12,
  kCodecByteList = 13,
};

// A growable byte string. One byte past the used length always holds 0, so
// the contents can also be read as NUL-terminated text.
class CodecBuffer {
 public:
  CodecBuffer() = default;
  CodecBuffer(const void* bytes, uint32_t n) { Assign(bytes, n); }

  int32_t Reserve(uint32_t n);
  int32_t Append(const void* bytes, uint32_t n);
  int32_t Assign(const void* bytes, uint32_t n);
  int32_t Assign(const std::string& s);
  void Clear() { bytes_.clear(); }

  uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }
  uint32_t capacity() const { return static_cast<uint32_t>(bytes_.capacity() + 1); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
  const char* c_str() const { return bytes_.c_str(); }
  bool empty() const { return bytes_.empty(); }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

// A list of byte strings in insertion order, all kept in one data block.
class CodecList {
 public:
  explicit CodecList(const char* type_name = "list<char>");

  int32_t Append(const void* bytes, uint32_t n);
  // Copies element `index` into `out`; `size` holds the room in `out` and
  // receives the element's length (0 on failure). kCodecNotFound when out of
  // range, kCodecTooLarge when the element does not fit.
  int32_t Get(int32_t index, void* out, int32_t* size) const;
  uint32_t ElementSize(int32_t index) const;
  const uint8_t* Element(int32_t index) const;  // null when out of range
  int32_t count() const { return static_cast<int32_t>(offsets_.size() - 1); }
  void RemoveLast();
  void Clear();
  const std::string& type_name() const { return type_name_; }

 private:
  std::string type_name_;
  std::vector<uint32_t> offsets_{0};
  std::string data_;
};

// An ordered multimap of byte strings: entry i is (keys[i], values[i]).
class CodecMap {
 public:
  CodecMap(const char* key_type = "string", const char* value_type = "string");

  int32_t Put(const void* key, uint32_t key_length, const void* value, uint32_t value_length);
  // The first entry whose key is exactly these bytes; kCodecNotFound when none.
  int32_t Find(const void* key, uint32_t key_length, const uint8_t** value, uint32_t* value_length) const;
  // The list Get rule on both sides; any failure is kCodecNotFound.
  int32_t GetPair(int32_t index, void* key, int32_t* key_size, void* value, int32_t* value_size) const;
  int32_t size() const { return keys_.count(); }
  void Clear();
  const CodecList& keys() const { return keys_; }
  const CodecList& values() const { return values_; }

 private:
  CodecList keys_;
  CodecList values_;
};

struct CodecHead {
  uint8_t type = 0;
  uint8_t tag = 0;
};

class CodecStream;

// A message structure: its fields are written in ascending tag order with no
// struct wrapper; the struct writer and reader nest it (type 10 ... 0x0B).
class CodecMessage {
 public:
  explicit CodecMessage(const char* class_name) : class_name_(class_name) {}
  virtual ~CodecMessage() = default;
  CodecMessage(const CodecMessage&) = delete;
  CodecMessage& operator=(const CodecMessage&) = delete;

  const char* class_name() const { return class_name_; }
  virtual int32_t Write(CodecStream& stream) const = 0;
  virtual int32_t Read(CodecStream& stream) = 0;

 private:
  const char* class_name_;
};

// The encoded bytes, a read cursor, the head last read and the text of the
// last failure (at most 31 characters kept).
class CodecStream {
 public:
  CodecStream() { last_error_[0] = '\0'; }

  int32_t SetBuffer(const void* bytes, uint32_t n);
  void Reset() { cursor_ = 0; }
  void Clear();
  const uint8_t* data() const { return buffer_.data(); }
  uint32_t length() const { return buffer_.length(); }
  const CodecBuffer& buffer() const { return buffer_; }
  // Splices already encoded fields into the stream.
  int32_t AppendRaw(const void* bytes, uint32_t n) { return buffer_.Append(bytes, n); }
  uint32_t cursor() const { return cursor_; }
  const char* last_error() const { return last_error_; }
  CodecHead head() const { return head_; }

  // Writers: one complete field each.
  int32_t WriteBool(bool value, uint8_t tag);
  int32_t WriteChar(int8_t value, uint8_t tag);
  int32_t WriteUInt8(uint8_t value, uint8_t tag);
  int32_t WriteShort(int16_t value, uint8_t tag);
  int32_t WriteUInt16(uint16_t value, uint8_t tag);
  int32_t WriteInt32(int32_t value, uint8_t tag);
  int32_t WriteUInt32(uint32_t value, uint8_t tag);
  int32_t WriteInt64(int64_t value, uint8_t tag);
  int32_t WriteFloat(float value, uint8_t tag);
  int32_t WriteDouble(double value, uint8_t tag);
  int32_t WriteString(const void* bytes, uint32_t n, uint8_t tag);
  int32_t WriteString(const CodecBuffer& value, uint8_t tag) { return WriteString(value.data(), value.length(), tag); }
  int32_t WriteStringMap(const CodecMap& map, uint8_t tag);
  int32_t WriteList(const CodecList& list, uint8_t tag);
  int32_t WriteByteList(const void* bytes, uint32_t n, uint8_t tag);
  int32_t WriteByteList(const CodecBuffer& value, uint8_t tag) { return WriteByteList(value.data(), value.length(), tag); }
  int32_t WriteStruct(const CodecMessage& message, uint8_t tag);
  // A bare head, for containers whose payload the caller writes itself.
  int32_t WriteHead(uint8_t type, uint8_t tag);

  // Readers: when the field is absent and not required they answer kCodecOk
  // and leave the output untouched.
  int32_t ReadBool(bool* out, uint8_t tag, bool required);
  int32_t ReadChar(int8_t* out, uint8_t tag, bool required);
  int32_t ReadUInt8(uint8_t* out, uint8_t tag, bool required);
  int32_t ReadShort(int16_t* out, uint8_t tag, bool required);
  int32_t ReadUInt16(uint16_t* out, uint8_t tag, bool required);
  int32_t ReadInt32(int32_t* out, uint8_t tag, bool required);
  int32_t ReadUInt32(uint32_t* out, uint8_t tag, bool required);
  int32_t ReadInt64(int64_t* out, uint8_t tag, bool required);
  int32_t ReadFloat(float* out, uint8_t tag, bool required);
  int32_t ReadDouble(double* out, uint8_t tag, bool required);
  int32_t ReadString(CodecBuffer* out, uint8_t tag, bool required);
  int32_t ReadByteList(CodecBuffer* out, uint8_t tag, bool required);
  // Each key and value (or element) as its complete encoded field, head included.
  int32_t ReadMap(CodecMap* out, uint8_t tag, bool required);
  int32_t ReadList(CodecList* out, uint8_t tag, bool required);
  int32_t ReadStruct(CodecMessage* out, uint8_t tag, bool required);

  // Navigation.
  // Leaves the cursor on the head of field `tag`, skipping smaller tags;
  // kCodecDecodeError when a larger tag, a struct end or the end of data comes first.
  int32_t SkipToTag(uint8_t tag);
  int32_t SkipField();
  // From inside a struct: past the head that closes it.
  int32_t SkipToStructEnd();
  int32_t ReadHead(CodecHead* head);
  int32_t PeekHead(CodecHead* head, uint32_t* head_size);

  // Formats the text of a failure into last_error (cut at 31 characters).
  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  int32_t Overflow();
  int32_t Take(void* out, uint32_t n);
  int32_t SkipBytes(uint64_t n);
  // Runs the field search; on absence answers kCodecDecodeError for a
  // required field and kCodecOptionalAbsent otherwise.
  int32_t FindField(uint8_t tag, bool required);
  int32_t SkipPayload(uint8_t type);
  int32_t ReadCount(int32_t* count);
  // `mismatch_format` takes the tag and the type met.
  int32_t ReadIntegral(int64_t* out, uint8_t tag, bool required, uint8_t widest, const char* mismatch_format);

  CodecBuffer buffer_;
  uint32_t cursor_ = 0;
  uint32_t head_start_ = 0;  // where the head last read began
  CodecHead head_;
  char last_error_[32];
};
