// The packet envelope that carries a common.RequestPackage to the collector
// (and a common.ResponsePackage back), with its body map of named byte strings.
//
// Encoded form: a 4-byte big-endian total length N (counting those 4 bytes),
// then the ten header fields, tags 1 to 10, with no struct wrapper. Field 7
// holds the encoded body map.
#pragma once

#include <cstdint>
#include <memory>

#include "codec.h"

// The name of the body entry that holds the request or response package.
constexpr char kEnvelopeDetailKey[] = "detail";

// The envelope's body container: (name, bytes) entries in insertion order.
class DataMap {
 public:
  CodecMap& body() { return body_; }
  const CodecMap& body() const { return body_; }
  // The length word of the last decoded envelope (0 until one is decoded).
  int32_t stored_length() const { return stored_length_; }
  void set_stored_length(int32_t n) { stored_length_ = n; }

 private:
  CodecMap body_{"string", "map<string,list<char>>"};
  int32_t stored_length_ = 0;
};

// Body map: a map field whose names are strings at tag 0 and whose values are
// byte lists at tag 1. The reader puts the plain name and value bytes in `map`.
int32_t WriteBodyMap(CodecStream& stream, const CodecMap& map, uint8_t tag);
int32_t ReadBodyMap(CodecStream& stream, CodecMap* map, uint8_t tag, bool required);

class PacketEnvelope {
 public:
  static std::unique_ptr<PacketEnvelope> Create();

  // Encodes the body map into field 7, then the whole envelope into `out`
  // (length word included). `out` is replaced only on success.
  int32_t Encode(CodecBuffer* out);
  // Reads the header fields after the length word (which is not compared with
  // n), then the body map from field 7 (a field 7 without a map leaves the
  // body empty).
  int32_t Decode(const void* bytes, uint32_t n);
  // The last failure's text.
  const char* last_error() const { return last_error_; }

  int16_t field1 = 2;        // short, required
  int8_t field2 = 0;         // char, optional
  int32_t field3 = 0;        // int32, optional
  int32_t field4 = 0;        // int32, required
  CodecBuffer field5;        // string, required
  CodecBuffer field6;        // string, required
  CodecBuffer field7;        // byte list, required: the encoded body map
  int32_t field8 = 0;        // int32, optional
  CodecMap field9{"string", "string"};   // string map, optional
  CodecMap field10{"string", "string"};  // string map, optional
  DataMap data;

 private:
  char last_error_[32] = "";
};
