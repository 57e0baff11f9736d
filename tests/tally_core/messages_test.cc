/*
 * Checks the tally message structures and the packet envelope against exact byte texts and through
 * write-then-read round trips. Each test fills a structure made by Create(), writes it to a
 * CodecStream or CodecBuffer, and compares the bytes as hex. It then points a second stream at
 * those bytes and reads them into a fresh structure. Nested data travels as plain bytes: a record
 * package holds each record's struct bytes, so reading a record takes a second stream over one
 * list element. The failure cases check the return code and the stream's last error text.
 */
#include "messages.h"

#include <gtest/gtest.h>

#include "packet_envelope.h"
#include "test_support.h"

using tally_test::Bytes;
using tally_test::Hex;

namespace {

// Field3 is never set here, yet the bytes below hold it as true (30 01), so true is what Create()
// starts it at.
std::unique_ptr<event::EventRecord> SampleRecord() {
  auto record = event::EventRecord::Create();
  record->field2.Assign("\x65\x76", 2);
  record->field6.Assign("a=1", 3);
  record->field4 = -1;
  record->field5 = -1;
  record->field7 = 1700000000000LL;
  return record;
}

// A bare struct at tag 0, opened by 0A and closed by 0B. The -1 values at tags 4 and 5 take one
// int8 byte each (FF), the millisecond time needs the eight-byte form (73), and tag 8 at 0 is the
// lone zero head 8C.
constexpr char kSampleRecordBytes[] =
    "0A 06 00 16 00 26 02 65 76 30 01 40 FF 50 FF 66 03 61 3D 31 73 00 00 01 8B CF E5 68 00 8C 0B";

TEST(TallyMessages, EventRecordAndPackageBytes) {
  auto record = SampleRecord();
  CodecStream s;
  ASSERT_EQ(s.WriteStruct(*record, 0), kCodecOk);
  EXPECT_EQ(Hex(s), kSampleRecordBytes);

  auto package = event::EventRecordPackage::Create();
  package->field0.Append(s.data(), s.length());
  CodecStream p;
  ASSERT_EQ(package->Write(p), kCodecOk);
  // The package adds only its list head: 09 is a list at tag 0, then the count 1 as an int8 at tag
  // 0 (00 01), then the element bytes unchanged.
  EXPECT_EQ(Hex(p), std::string("09 00 01 ") + kSampleRecordBytes);

  // And back: the package's element is the record's struct field.
  auto read_package = event::EventRecordPackage::Create();
  p.Reset();
  ASSERT_EQ(read_package->Read(p), kCodecOk);
  ASSERT_EQ(read_package->field0.count(), 1);
  CodecStream element;
  element.SetBuffer(read_package->field0.Element(0), read_package->field0.ElementSize(0));
  auto read_record = event::EventRecord::Create();
  // Set to false first, so the true read back below can only come from the 30 01 in the bytes.
  read_record->field3 = false;
  ASSERT_EQ(element.ReadStruct(read_record.get(), 0, true), kCodecOk);
  EXPECT_EQ(read_record->field2.str(), "ev");
  EXPECT_TRUE(read_record->field3);
  EXPECT_EQ(read_record->field4, -1);
  EXPECT_EQ(read_record->field6.str(), "a=1");
  EXPECT_EQ(read_record->field7, 1700000000000LL);
}

TEST(TallyMessages, OptionalStringsAreWrittenOnlyWhenNotEmpty) {
  auto request = common::RequestPackage::Create();
  request->field10.Assign("x", 1);
  CodecStream s;
  ASSERT_EQ(request->Write(s), kCodecOk);
  // Ends with the zero char fields 7 and 8 and tag 10; no tag 9 or 11.
  EXPECT_EQ(Hex(s.data() + s.length() - 5, 5), "7C 8C A6 01 78");
  auto back = common::RequestPackage::Create();
  back->field9.Assign("keep", 4);
  ASSERT_EQ(back->Read(s), kCodecOk);
  EXPECT_EQ(back->field9.str(), "keep");  // absent: the value stays
  EXPECT_EQ(back->field10.str(), "x");
  EXPECT_TRUE(back->field11.empty());
}

TEST(TallyMessages, ResponsePackageRequiredAndOptionalFields) {
  auto full = common::ResponsePackage::Create();
  full->field0 = -1;
  full->field6 = 42;
  full->field7.Assign("seven", 5);
  CodecStream s;
  ASSERT_EQ(full->Write(s), kCodecOk);
  const std::string bytes = s.buffer().str();

  auto without_optional = common::ResponsePackage::Create();
  CodecStream no_optional;
  // Tag 7 "seven" is the last field written, because field8 stays empty: head 76, length 05 and
  // five bytes, 7 in all.
  no_optional.SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size() - 7));  // drop tag 7
  ASSERT_EQ(without_optional->Read(no_optional), kCodecOk);
  EXPECT_EQ(without_optional->field0, -1);
  EXPECT_EQ(without_optional->field6, 42);
  EXPECT_TRUE(without_optional->field7.empty());

  // Without tag 6 (and what follows) the read fails.
  auto without_six = common::ResponsePackage::Create();
  CodecStream no_six;
  // Two more bytes drop tag 6, which is head 60 and 42 as one int8 (2A), so the required-field
  // check fires for tag 6.
  no_six.SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size() - 7 - 2));
  EXPECT_EQ(without_six->Read(no_six), kCodecDecodeError);
  EXPECT_STREQ(no_six.last_error(), "require field not exist, tag: 6");
}

// Every structure survives its own write and read.
TEST(TallyMessages, EveryStructureRoundTrips) {
  auto socket_request = common::SocketRequestPackage::Create();
  socket_request->field0.Put("encr_type", 9, "rsapost", 7);
  socket_request->field1.Assign(std::string(300, '\x7F'));
  auto socket_response = common::SocketResponsePackage::Create();
  socket_response->field0 = -70000;
  socket_response->field1.Put("k", 1, "v", 1);
  socket_response->field2.Assign("cipher", 6);
  socket_response->field3.Assign("s", 1);
  auto request = common::RequestPackage::Create();
  request->field0 = 2;
  request->field6.Assign(std::string("\0\1\2", 3));
  request->field11.Assign("z", 1);

  CodecMessage* messages[] = {socket_request.get(), socket_response.get(), request.get()};
  std::unique_ptr<CodecMessage> fresh[] = {common::SocketRequestPackage::Create(),
                                           common::SocketResponsePackage::Create(), common::RequestPackage::Create()};
  for (size_t i = 0; i < 3; ++i) {
    CodecStream s;
    // Each message goes in as a struct at tag 5, and the read requires that tag, so a mismatch
    // would fail here.
    ASSERT_EQ(s.WriteStruct(*messages[i], 5), kCodecOk) << messages[i]->class_name();
    ASSERT_EQ(s.ReadStruct(fresh[i].get(), 5, true), kCodecOk) << messages[i]->class_name();
    CodecStream again;
    fresh[i]->Write(again);
    CodecStream first;
    messages[i]->Write(first);
    // After a read, map entries hold keys and values as encoded fields, head and length included,
    // and writing them encodes them again, so the output grows.
    if (i == 0 || i == 1) {
      // The generic map reader keeps encoded fields: the maps differ by design.
      EXPECT_GT(again.length(), first.length()) << messages[i]->class_name();
    } else {
      EXPECT_EQ(Hex(again), Hex(first)) << messages[i]->class_name();
    }
  }
  auto* sr = static_cast<common::SocketResponsePackage*>(fresh[1].get());
  EXPECT_EQ(sr->field0, -70000);
  EXPECT_EQ(sr->field2.str(), "cipher");
  EXPECT_EQ(sr->field3.str(), "s");
  EXPECT_STREQ(fresh[0]->class_name(), "common.SocketRequestPackage");
}

TEST(TallyPacketEnvelope, DefaultEnvelopeBytes) {
  auto envelope = PacketEnvelope::Create();
  CodecBuffer encoded;
  ASSERT_EQ(envelope->Encode(&encoded), kCodecOk);
  // A four-byte big-endian total of 24, tag 1 at 2, zero heads for tags 2 to 4, empty strings at 5
  // and 6, an empty map inside tag 7, tag 8 zero, and empty maps at 9 and 10.
  EXPECT_EQ(Hex(encoded), "00 00 00 18 10 02 2C 3C 4C 56 00 66 00 7D 00 00 02 08 0C 8C 98 0C A8 0C");
}

TEST(TallyPacketEnvelope, DetailRoundTripAndStoredLength) {
  auto envelope = PacketEnvelope::Create();
  envelope->field1 = 3;
  envelope->field4 = 1;
  envelope->field5.Assign("test", 4);
  envelope->data.body().Put("detail", 6, "\x0A\x0C\x0B", 3);
  envelope->field10.Put("h", 1, "v", 1);
  CodecBuffer encoded;
  ASSERT_EQ(envelope->Encode(&encoded), kCodecOk);
  auto back = PacketEnvelope::Create();
  ASSERT_EQ(back->Decode(encoded.data(), encoded.length()), kCodecOk) << back->last_error();
  EXPECT_EQ(back->field1, 3);
  EXPECT_EQ(back->field4, 1);
  EXPECT_EQ(back->field5.str(), "test");
  // stored_length is the total from the first four bytes, here equal to the whole encoded size.
  EXPECT_EQ(back->data.stored_length(), static_cast<int32_t>(encoded.length()));
  const uint8_t* detail = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(back->data.body().Find("detail", 6, &detail, &n), kCodecOk);
  EXPECT_EQ(Hex(detail, n), "0A 0C 0B");
  EXPECT_EQ(back->field10.size(), 1);
}

TEST(TallyPacketEnvelope, DecodeFailuresAndEmptyBodies) {
  auto envelope = PacketEnvelope::Create();
  EXPECT_EQ(envelope->Decode("\0\0\0", 3), kCodecDecodeError);

  // Field 7 holding no map (only a field at tag 1): success, empty body.
  const std::string no_map = Bytes("00 00 00 12 10 02 4C 56 00 66 00 7D 00 00 02 10 05");
  // Tags 2, 3 and 8 to 10 are also absent, and the decode still succeeds, so none of those tags is
  // required.
  ASSERT_EQ(envelope->Decode(no_map.data(), static_cast<uint32_t>(no_map.size())), kCodecOk) << envelope->last_error();
  EXPECT_EQ(envelope->data.body().size(), 0);

  // A missing required header field (tag 4) fails.
  const std::string no_four = Bytes("00 00 00 0E 10 02 56 00 66 00 7D 00 00 00");
  EXPECT_EQ(envelope->Decode(no_four.data(), static_cast<uint32_t>(no_four.size())), kCodecDecodeError);

  // A body entry whose name is not a string: the string reader's code, no entry.
  CodecStream body;
  body.SetBuffer(Bytes("08 00 01 00 05 1D 00 00 01 41").data(), 10);
  CodecMap map("string", "map<string,list<char>>");
  // The key slot holds 00 05, an int8 at tag 0, where a string is expected, so the string reader
  // fails and nothing is stored.
  EXPECT_EQ(ReadBodyMap(body, &map, 0, true), kCodecDecodeError);
  EXPECT_STREQ(body.last_error(), "read 'string' type mismatch, ta");
  EXPECT_EQ(map.size(), 0);
}

TEST(TallyPacketEnvelope, BodyMapBytes) {
  CodecMap map("string", "map<string,list<char>>");
  map.Put("detail", 6, "\x01", 1);
  CodecStream s;
  ASSERT_EQ(WriteBodyMap(s, map, 0), kCodecOk);
  // 08 00 01 is the map at tag 0 with count 1, 06 06 is the six-byte key, and 1D 00 00 01 is the
  // byte list at tag 1 with count 1.
  EXPECT_EQ(Hex(s), "08 00 01 06 06 64 65 74 61 69 6C 1D 00 00 01 01");
  CodecMap back("string", "map<string,list<char>>");
  ASSERT_EQ(ReadBodyMap(s, &back, 0, true), kCodecOk);
  ASSERT_EQ(back.size(), 1);
  // Unlike the generic map reader, the body map reader keeps the value as its raw bytes, with no
  // head or count.
  EXPECT_EQ(Hex(back.values().Element(0), 1), "01");
}

}  // namespace
