/*
 * Encodes and decodes the collector's messages through CodecStream. Each Write emits a message's
 * fields by tag, from 0 upward, and the matching Read takes them back in the same order.
 * TALLY_STEP returns the first code other than kCodecOk, so the fields after a failure are never
 * touched. Create wraps construction so that a failed allocation becomes a null pointer instead of
 * an exception.
 */
#include "messages.h"

#include <new>

namespace {

// Catches only std::exception, which covers std::bad_alloc from new. Callers of every Create must
// check for null.
template <typename T>
std::unique_ptr<T> CreateMessage() {
  try {
    return std::unique_ptr<T>(new T());
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

// Each Write/Read is a chain of field operations that stops at the first
// failure and returns its code.
#define TALLY_STEP(expr)                \
  do {                                  \
    const int32_t step_rc_ = (expr);    \
    if (step_rc_ != kCodecOk) return step_rc_; \
  } while (0)

namespace event {

std::unique_ptr<EventRecord> EventRecord::Create() { return CreateMessage<EventRecord>(); }

// Each call's tag and kind must match its counterpart in Read: field4 is written as int64 at tag 4
// and must be read back that way.
int32_t EventRecord::Write(CodecStream& s) const {
  TALLY_STEP(s.WriteString(field0, 0));
  TALLY_STEP(s.WriteString(field1, 1));
  TALLY_STEP(s.WriteString(field2, 2));
  TALLY_STEP(s.WriteBool(field3, 3));
  TALLY_STEP(s.WriteInt64(field4, 4));
  TALLY_STEP(s.WriteInt64(field5, 5));
  TALLY_STEP(s.WriteString(field6, 6));
  TALLY_STEP(s.WriteInt64(field7, 7));
  TALLY_STEP(s.WriteInt32(field8, 8));
  return kCodecOk;
}

// Every field is required here, so the third argument is true throughout.
int32_t EventRecord::Read(CodecStream& s) {
  TALLY_STEP(s.ReadString(&field0, 0, true));
  TALLY_STEP(s.ReadString(&field1, 1, true));
  TALLY_STEP(s.ReadString(&field2, 2, true));
  TALLY_STEP(s.ReadBool(&field3, 3, true));
  TALLY_STEP(s.ReadInt64(&field4, 4, true));
  TALLY_STEP(s.ReadInt64(&field5, 5, true));
  TALLY_STEP(s.ReadString(&field6, 6, true));
  TALLY_STEP(s.ReadInt64(&field7, 7, true));
  TALLY_STEP(s.ReadInt32(&field8, 8, true));
  return kCodecOk;
}

std::unique_ptr<EventRecordPackage> EventRecordPackage::Create() { return CreateMessage<EventRecordPackage>(); }

// The whole batch is one list field at tag 0; the codec's list writer encodes each element.
int32_t EventRecordPackage::Write(CodecStream& s) const { return s.WriteList(field0, 0); }

int32_t EventRecordPackage::Read(CodecStream& s) { return s.ReadList(&field0, 0, true); }

}  // namespace event

namespace common {

std::unique_ptr<RequestPackage> RequestPackage::Create() { return CreateMessage<RequestPackage>(); }

int32_t RequestPackage::Write(CodecStream& s) const {
  TALLY_STEP(s.WriteChar(field0, 0));
  TALLY_STEP(s.WriteString(field1, 1));
  TALLY_STEP(s.WriteString(field2, 2));
  TALLY_STEP(s.WriteString(field3, 3));
  TALLY_STEP(s.WriteString(field4, 4));
  TALLY_STEP(s.WriteInt32(field5, 5));
  TALLY_STEP(s.WriteByteList(field6, 6));
  TALLY_STEP(s.WriteChar(field7, 7));
  TALLY_STEP(s.WriteChar(field8, 8));
  // Tags 9 to 11 are left out of the stream when empty, so an empty string and an absent field
  // look the same to the reader.
  if (!field9.empty()) TALLY_STEP(s.WriteString(field9, 9));
  if (!field10.empty()) TALLY_STEP(s.WriteString(field10, 10));
  if (!field11.empty()) TALLY_STEP(s.WriteString(field11, 11));
  return kCodecOk;
}

int32_t RequestPackage::Read(CodecStream& s) {
  TALLY_STEP(s.ReadChar(&field0, 0, true));
  TALLY_STEP(s.ReadString(&field1, 1, true));
  TALLY_STEP(s.ReadString(&field2, 2, true));
  TALLY_STEP(s.ReadString(&field3, 3, true));
  TALLY_STEP(s.ReadString(&field4, 4, true));
  TALLY_STEP(s.ReadInt32(&field5, 5, true));
  TALLY_STEP(s.ReadByteList(&field6, 6, true));
  TALLY_STEP(s.ReadChar(&field7, 7, true));
  TALLY_STEP(s.ReadChar(&field8, 8, true));
  // The optional tags pass false as their required flag, which pairs with Write leaving them out
  // when empty.
  TALLY_STEP(s.ReadString(&field9, 9, false));
  TALLY_STEP(s.ReadString(&field10, 10, false));
  TALLY_STEP(s.ReadString(&field11, 11, false));
  return kCodecOk;
}

std::unique_ptr<ResponsePackage> ResponsePackage::Create() { return CreateMessage<ResponsePackage>(); }

int32_t ResponsePackage::Write(CodecStream& s) const {
  TALLY_STEP(s.WriteChar(field0, 0));
  TALLY_STEP(s.WriteInt32(field1, 1));
  TALLY_STEP(s.WriteByteList(field2, 2));
  TALLY_STEP(s.WriteString(field3, 3));
  TALLY_STEP(s.WriteChar(field4, 4));
  TALLY_STEP(s.WriteChar(field5, 5));
  TALLY_STEP(s.WriteInt64(field6, 6));
  // Tags 7 and 8 follow the same rule as the optional request fields: written only when non-empty.
  if (!field7.empty()) TALLY_STEP(s.WriteString(field7, 7));
  if (!field8.empty()) TALLY_STEP(s.WriteString(field8, 8));
  return kCodecOk;
}

int32_t ResponsePackage::Read(CodecStream& s) {
  TALLY_STEP(s.ReadChar(&field0, 0, true));
  TALLY_STEP(s.ReadInt32(&field1, 1, true));
  TALLY_STEP(s.ReadByteList(&field2, 2, true));
  TALLY_STEP(s.ReadString(&field3, 3, true));
  TALLY_STEP(s.ReadChar(&field4, 4, true));
  TALLY_STEP(s.ReadChar(&field5, 5, true));
  TALLY_STEP(s.ReadInt64(&field6, 6, true));
  TALLY_STEP(s.ReadString(&field7, 7, false));
  // Required false for tags 7 and 8, matching Write.
  TALLY_STEP(s.ReadString(&field8, 8, false));
  return kCodecOk;
}

std::unique_ptr<SocketRequestPackage> SocketRequestPackage::Create() { return CreateMessage<SocketRequestPackage>(); }

int32_t SocketRequestPackage::Write(CodecStream& s) const {
  // The map at tag 0 goes out before the ciphertext at tag 1, the order Read expects.
  TALLY_STEP(s.WriteStringMap(field0, 0));
  TALLY_STEP(s.WriteByteList(field1, 1));
  return kCodecOk;
}

int32_t SocketRequestPackage::Read(CodecStream& s) {
  // The map is read with the generic reader, not a string-map reader, unlike Write.
  TALLY_STEP(s.ReadMap(&field0, 0, true));
  TALLY_STEP(s.ReadByteList(&field1, 1, true));
  return kCodecOk;
}

std::unique_ptr<SocketResponsePackage> SocketResponsePackage::Create() {
  return CreateMessage<SocketResponsePackage>();
}

int32_t SocketResponsePackage::Write(CodecStream& s) const {
  TALLY_STEP(s.WriteInt32(field0, 0));
  TALLY_STEP(s.WriteStringMap(field1, 1));
  TALLY_STEP(s.WriteByteList(field2, 2));
  // Tag 3 is omitted when empty, and Read treats it as optional.
  if (!field3.empty()) TALLY_STEP(s.WriteString(field3, 3));
  return kCodecOk;
}

int32_t SocketResponsePackage::Read(CodecStream& s) {
  TALLY_STEP(s.ReadInt32(&field0, 0, true));
  TALLY_STEP(s.ReadMap(&field1, 1, true));
  TALLY_STEP(s.ReadByteList(&field2, 2, true));
  // Required false, so a reply without tag 3 is read with the earlier fields already filled in.
  TALLY_STEP(s.ReadString(&field3, 3, false));
  return kCodecOk;
}

}  // namespace common
