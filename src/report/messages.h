// The six message structures exchanged with the analytics collector, each
// encoded with the tagged codec. Fields are named by their tag; the comments
// say what the SDK keeps in them. Every structure writes its fields in
// ascending tag order (no struct wrapper) and reads them with the required /
// optional rules noted; a read stops at the first failing field, the fields
// read so far keep their new values and the rest their defaults.
#pragma once

#include <cstdint>
#include <memory>

#include "codec.h"

namespace event {

// One reported event.
class EventRecord : public CodecMessage {
 public:
  static std::unique_ptr<EventRecord> Create();
  EventRecord() : CodecMessage("event.EventRecord") {}
  int32_t Write(CodecStream& stream) const override;
  int32_t Read(CodecStream& stream) override;

  CodecBuffer field0;       // string, required
  CodecBuffer field1;       // string, required
  CodecBuffer field2;       // string, required: the event code
  bool field3 = true;       // bool, required
  int64_t field4 = 0;       // int64, required
  int64_t field5 = 0;       // int64, required
  CodecBuffer field6;       // string, required: the parameters as query text
  int64_t field7 = 0;       // int64, required: packing time in ms (whole seconds)
  int32_t field8 = 0;       // int32, required
};

// A batch of event records.
class EventRecordPackage : public CodecMessage {
 public:
  static std::unique_ptr<EventRecordPackage> Create();
  EventRecordPackage() : CodecMessage("event.EventRecordPackage") {}
  int32_t Write(CodecStream& stream) const override;
  int32_t Read(CodecStream& stream) override;

  // list, required: each element an event.EventRecord encoded as a struct at tag 0.
  CodecList field0{"event.EventRecord"};
};

}  // namespace event

namespace common {

// The request header and payload.
class RequestPackage : public CodecMessage {
 public:
  static std::unique_ptr<RequestPackage> Create();
  RequestPackage() : CodecMessage("common.RequestPackage") {}
  int32_t Write(CodecStream& stream) const override;
  int32_t Read(CodecStream& stream) override;

  int8_t field0 = 0;        // char, required
  CodecBuffer field1;       // string, required: application key
  CodecBuffer field2;       // string, required
  CodecBuffer field3;       // string, required
  CodecBuffer field4;       // string, required: SDK version
  int32_t field5 = 0;       // int32, required
  CodecBuffer field6;       // byte list, required: the encoded record package
  int8_t field7 = 0;        // char, required
  int8_t field8 = 0;        // char, required
  CodecBuffer field9;       // string, optional, written when non-empty
  CodecBuffer field10;      // string, optional, written when non-empty
  CodecBuffer field11;      // string, optional, written when non-empty
};

// The collector's answer; field 0 is the result code.
class ResponsePackage : public CodecMessage {
 public:
  static std::unique_ptr<ResponsePackage> Create();
  ResponsePackage() : CodecMessage("common.ResponsePackage") {}
  int32_t Write(CodecStream& stream) const override;
  int32_t Read(CodecStream& stream) override;

  int8_t field0 = 0;        // char, required: result code
  int32_t field1 = 0;       // int32, required
  CodecBuffer field2;       // byte list, required
  CodecBuffer field3;       // string, required
  int8_t field4 = 0;        // char, required
  int8_t field5 = 0;        // char, required
  int64_t field6 = 0;       // int64, required
  CodecBuffer field7;       // string, optional, written when non-empty
  CodecBuffer field8;       // string, optional, written when non-empty
};

// The outermost request structure on the socket.
class SocketRequestPackage : public CodecMessage {
 public:
  static std::unique_ptr<SocketRequestPackage> Create();
  SocketRequestPackage() : CodecMessage("common.SocketRequestPackage") {}
  int32_t Write(CodecStream& stream) const override;
  int32_t Read(CodecStream& stream) override;

  // map of string to string, required: written as plain entries by the
  // string-map writer; read back as encoded fields by the generic map reader.
  CodecMap field0{"string", "string"};
  CodecBuffer field1;       // byte list, required: the ciphertext
};

// The outermost reply structure.
class SocketResponsePackage : public CodecMessage {
 public:
  static std::unique_ptr<SocketResponsePackage> Create();
  SocketResponsePackage() : CodecMessage("common.SocketResponsePackage") {}
  int32_t Write(CodecStream& stream) const override;
  int32_t Read(CodecStream& stream) override;

  int32_t field0 = 0;       // int32, required
  CodecMap field1{"string", "string"};  // map, required (generic map reader)
  CodecBuffer field2;       // byte list, required: the ciphertext
  CodecBuffer field3;       // string, optional, written when non-empty
};

}  // namespace common
