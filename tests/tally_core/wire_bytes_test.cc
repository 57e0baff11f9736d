// The collector's wire bytes, written out by hand from the field tables and
// the encoding rules, and checked both ways: what each structure, the
// envelope and the request frame write, and what the readers make of those
// same bytes. A writer and a reader that drift together (a field moved to
// another tag, a count written wider) agree with each other but not with
// these texts.
//
// Layout comments read "tag N type: value", with the head byte first. Heads:
// one byte (tag << 4 | type) below tag 15. Types: 0 int8, 1 int16, 2 int32,
// 3 int64, 6 string with a 1-byte length, 8 map, 9 list, A struct begin,
// B struct end, C zero, D byte list (then 00 and the count as an integer at
// tag 0). Integers take the narrowest type; counts are integers at tag 0.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "messages.h"
#include "packet_envelope.h"
#include "packing.h"
#include "reply_builder.h"
#include "tally_config.h"
#include "test_support.h"

using tally_test::Bytes;
using tally_test::Hex;

namespace {

// The readers' view of hand-written bytes.
struct HexStream {
  explicit HexStream(const char* hex) : bytes(Bytes(hex)) {
    stream.SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  std::string bytes;
  CodecStream stream;
};

// Written and expected bytes side by side, both as normalised text.
#define EXPECT_WIRE(actual, expected_hex) EXPECT_EQ(Hex(actual), Hex(Bytes(expected_hex)))

// `message` writes exactly `hex`, and `back` reads all of `hex`; the caller
// then checks the values `back` holds.
template <typename Message>
void ExpectBothWays(const Message& message, const char* hex, Message* back) {
  CodecStream written;
  EXPECT_EQ(message.Write(written), kCodecOk) << written.last_error();
  EXPECT_WIRE(written, hex);
  HexStream in(hex);
  EXPECT_EQ(back->Read(in.stream), kCodecOk) << in.stream.last_error();
  EXPECT_EQ(in.stream.cursor(), in.stream.length());
}

// ------------------------------------------------------------ event records

// Every field away from its default, so that no two fields can trade tags
// unseen.
constexpr char kEventRecordHex[] =
    "06 01 61"                    // tag 0 string: "a"
    " 16 02 62 63"                // tag 1 string: "bc"
    " 26 02 65 76"                // tag 2 string: "ev"
    " 3C"                         // tag 3 bool false: zero
    " 41 01 2C"                   // tag 4 int64 300: int16
    " 52 FF FE EE 90"             // tag 5 int64 -70000: int32
    " 66 03 6B 3D 76"             // tag 6 string: "k=v"
    " 73 00 00 01 8B CF E5 68 00"  // tag 7 int64 1,700,000,000,000: int64
    " 80 05";                     // tag 8 int32 5: int8

// The record's example of the field table, as a struct at tag 0.
constexpr char kTableRecordStructHex[] =
    "0A"                                                          // struct begin, tag 0
    " 06 00 16 00 26 02 65 76 30 01 40 FF 50 FF 66 03 61 3D 31"  // tags 0-6: "", "", "ev", true, -1, -1, "a=1"
    " 73 00 00 01 8B CF E5 68 00 8C"                              // tag 7 1,700,000,000,000; tag 8 zero
    " 0B";                                                        // struct end

TEST(TallyWireBytes, EventRecord) {
  auto record = event::EventRecord::Create();
  record->field0.Assign("a", 1);
  record->field1.Assign("bc", 2);
  record->field2.Assign("ev", 2);
  record->field3 = false;
  record->field4 = 300;
  record->field5 = -70000;
  record->field6.Assign("k=v", 3);
  record->field7 = 1700000000000LL;
  record->field8 = 5;
  auto back = event::EventRecord::Create();
  ExpectBothWays(*record, kEventRecordHex, back.get());
  EXPECT_EQ(back->field0.str(), "a");
  EXPECT_EQ(back->field1.str(), "bc");
  EXPECT_EQ(back->field2.str(), "ev");
  EXPECT_FALSE(back->field3);
  EXPECT_EQ(back->field4, 300);
  EXPECT_EQ(back->field5, -70000);
  EXPECT_EQ(back->field6.str(), "k=v");
  EXPECT_EQ(back->field7, 1700000000000LL);
  EXPECT_EQ(back->field8, 5);
}

TEST(TallyWireBytes, EventRecordPackageOfTwoRecords) {
  const std::string first = Bytes(kTableRecordStructHex);
  const std::string second = Bytes(std::string("0A ") + kEventRecordHex + " 0B");
  auto package = event::EventRecordPackage::Create();
  package->field0.Append(first.data(), static_cast<uint32_t>(first.size()));
  package->field0.Append(second.data(), static_cast<uint32_t>(second.size()));
  const std::string expected = std::string("09 00 02 ")  // tag 0 list: count 2 (int8), then each element
                               + kTableRecordStructHex + " 0A " + kEventRecordHex + " 0B";
  auto back = event::EventRecordPackage::Create();
  ExpectBothWays(*package, expected.c_str(), back.get());
  ASSERT_EQ(back->field0.count(), 2);
  EXPECT_EQ(Hex(back->field0.Element(0), back->field0.ElementSize(0)), Hex(first));
  EXPECT_EQ(Hex(back->field0.Element(1), back->field0.ElementSize(1)), Hex(second));
  // The first element is the table's example record.
  CodecStream element;
  element.SetBuffer(back->field0.Element(0), back->field0.ElementSize(0));
  auto record = event::EventRecord::Create();
  record->field3 = false;
  ASSERT_EQ(element.ReadStruct(record.get(), 0, true), kCodecOk) << element.last_error();
  EXPECT_TRUE(record->field0.empty() && record->field1.empty());
  EXPECT_EQ(record->field2.str(), "ev");
  EXPECT_TRUE(record->field3);
  EXPECT_EQ(record->field4, -1);
  EXPECT_EQ(record->field5, -1);
  EXPECT_EQ(record->field6.str(), "a=1");
  EXPECT_EQ(record->field7, 1700000000000LL);
  EXPECT_EQ(record->field8, 0);
}

// -------------------------------------------------------- common packages

constexpr char kRequestPackageHex[] =
    "00 02"                                  // tag 0 char: 2
    " 16 02 4B 31"                           // tag 1 string: "K1"
    " 26 02 68 32"                           // tag 2 string: "h2"
    " 36 0A 61 78 67 6F 68 77 36 32 34 34"  // tag 3 string: "axgohw6244"
    " 46 07 31 2E 31 2E 31 2E 39"           // tag 4 string: "1.1.1.9"
    " 51 03 E8"                              // tag 5 int32 1000: int16
    " 6D 00 00 02 09 0C"                     // tag 6 byte list: count 2 (int8), bytes 09 0C
    " 70 03"                                 // tag 7 char: 3
    " 80 FE"                                 // tag 8 char: -2
    " 96 01 6E"                              // tag 9 string: "n"
    " A6 01 74"                              // tag 10 string: "t"
    " B6 01 65";                             // tag 11 string: "e"

TEST(TallyWireBytes, RequestPackage) {
  auto package = common::RequestPackage::Create();
  package->field0 = 2;
  package->field1.Assign("K1", 2);
  package->field2.Assign("h2", 2);
  package->field3.Assign("axgohw6244", 10);
  package->field4.Assign("1.1.1.9", 7);
  package->field5 = 1000;
  package->field6.Assign("\x09\x0C", 2);
  package->field7 = 3;
  package->field8 = -2;
  package->field9.Assign("n", 1);
  package->field10.Assign("t", 1);
  package->field11.Assign("e", 1);
  auto back = common::RequestPackage::Create();
  ExpectBothWays(*package, kRequestPackageHex, back.get());
  EXPECT_EQ(back->field0, 2);
  EXPECT_EQ(back->field1.str(), "K1");
  EXPECT_EQ(back->field2.str(), "h2");
  EXPECT_EQ(back->field3.str(), "axgohw6244");
  EXPECT_EQ(back->field4.str(), "1.1.1.9");
  EXPECT_EQ(back->field5, 1000);
  EXPECT_EQ(Hex(back->field6), "09 0C");
  EXPECT_EQ(back->field7, 3);
  EXPECT_EQ(back->field8, -2);
  EXPECT_EQ(back->field9.str(), "n");
  EXPECT_EQ(back->field10.str(), "t");
  EXPECT_EQ(back->field11.str(), "e");
}

constexpr char kResponsePackageHex[] =
    "00 FF"                          // tag 0 char: -1
    " 11 00 C8"                      // tag 1 int32 200: int16
    " 2D 00 00 02 00 01"             // tag 2 byte list: count 2, bytes 00 01
    " 36 02 6F 6B"                   // tag 3 string: "ok"
    " 40 04"                         // tag 4 char: 4
    " 5C"                            // tag 5 char 0: zero
    " 63 00 00 01 8B CF E5 68 00"    // tag 6 int64 1,700,000,000,000: int64
    " 76 01 73"                      // tag 7 string: "s"
    " 86 01 75";                     // tag 8 string: "u"

TEST(TallyWireBytes, ResponsePackage) {
  auto package = common::ResponsePackage::Create();
  package->field0 = -1;
  package->field1 = 200;
  package->field2.Assign(std::string("\0\1", 2));
  package->field3.Assign("ok", 2);
  package->field4 = 4;
  package->field5 = 0;
  package->field6 = 1700000000000LL;
  package->field7.Assign("s", 1);
  package->field8.Assign("u", 1);
  auto back = common::ResponsePackage::Create();
  back->field5 = 9;
  ExpectBothWays(*package, kResponsePackageHex, back.get());
  EXPECT_EQ(back->field0, -1);
  EXPECT_EQ(back->field1, 200);
  EXPECT_EQ(Hex(back->field2), "00 01");
  EXPECT_EQ(back->field3.str(), "ok");
  EXPECT_EQ(back->field4, 4);
  EXPECT_EQ(back->field5, 0);
  EXPECT_EQ(back->field6, 1700000000000LL);
  EXPECT_EQ(back->field7.str(), "s");
  EXPECT_EQ(back->field8.str(), "u");
}

constexpr char kSocketRequestPackageHex[] =
    "08 00 02"                                     // tag 0 map: count 2
    " 06 0B 75 6C 70 5F 76 65 72 73 69 6F 6E"     //   tag 0 string: "ulp_version"
    " 16 03 33 2E 30"                              //   tag 1 string: "3.0"
    " 06 09 65 6E 63 72 5F 74 79 70 65"           //   tag 0 string: "encr_type"
    " 16 07 72 73 61 70 6F 73 74"                 //   tag 1 string: "rsapost"
    " 1D 00 00 03 AA BB CC";                       // tag 1 byte list: count 3, bytes AA BB CC

TEST(TallyWireBytes, SocketRequestPackage) {
  auto package = common::SocketRequestPackage::Create();
  package->field0.Put("ulp_version", 11, "3.0", 3);
  package->field0.Put("encr_type", 9, "rsapost", 7);
  package->field1.Assign("\xAA\xBB\xCC", 3);
  auto back = common::SocketRequestPackage::Create();
  ExpectBothWays(*package, kSocketRequestPackageHex, back.get());
  ASSERT_EQ(back->field0.size(), 2);
  const CodecMap& map = back->field0;
  EXPECT_EQ(Hex(map.keys().Element(0), map.keys().ElementSize(0)), Hex(Bytes("06 0B") + "ulp_version"));
  EXPECT_EQ(Hex(map.values().Element(0), map.values().ElementSize(0)), Hex(Bytes("16 03") + "3.0"));
  EXPECT_EQ(Hex(map.keys().Element(1), map.keys().ElementSize(1)), Hex(Bytes("06 09") + "encr_type"));
  EXPECT_EQ(Hex(map.values().Element(1), map.values().ElementSize(1)), Hex(Bytes("16 07") + "rsapost"));
  EXPECT_EQ(Hex(back->field1), "AA BB CC");
}

constexpr char kSocketResponsePackageHex[] =
    "01 00 81"                                     // tag 0 int32 129: int16
    " 18 00 01"                                    // tag 1 map: count 1
    " 06 0B 75 6C 70 5F 76 65 72 73 69 6F 6E"     //   tag 0 string: "ulp_version"
    " 16 03 33 2E 30"                              //   tag 1 string: "3.0"
    " 2D 00 00 02 01 02"                           // tag 2 byte list: count 2, bytes 01 02
    " 36 01 6D";                                   // tag 3 string: "m"

TEST(TallyWireBytes, SocketResponsePackage) {
  auto package = common::SocketResponsePackage::Create();
  package->field0 = 129;
  package->field1.Put("ulp_version", 11, "3.0", 3);
  package->field2.Assign("\x01\x02", 2);
  package->field3.Assign("m", 1);
  auto back = common::SocketResponsePackage::Create();
  ExpectBothWays(*package, kSocketResponsePackageHex, back.get());
  EXPECT_EQ(back->field0, 129);
  ASSERT_EQ(back->field1.size(), 1);
  EXPECT_EQ(Hex(back->field1.keys().Element(0), back->field1.keys().ElementSize(0)),
            Hex(Bytes("06 0B") + "ulp_version"));
  EXPECT_EQ(Hex(back->field1.values().Element(0), back->field1.values().ElementSize(0)), Hex(Bytes("16 03") + "3.0"));
  EXPECT_EQ(Hex(back->field2), "01 02");
  EXPECT_EQ(back->field3.str(), "m");
}

// ---------------------------------------------------------------- envelope

constexpr char kEnvelopeHex[] =
    "00 00 00 40"              // total length 64, these 4 bytes included
    " 10 03"                   // tag 1 short 3: int8
    " 20 02"                   // tag 2 char: 2
    " 30 FF"                   // tag 3 int32 -1: int8
    " 40 01"                   // tag 4 int32 1: int8
    " 56 04 74 65 73 74"       // tag 5 string: "test"
    " 66 02 74 36"             // tag 6 string: "t6"
    " 7D 00 00 12"             // tag 7 byte list: count 18, the body map:
    "   08 00 01"              //   tag 0 map: count 1
    "   06 06 64 65 74 61 69 6C"  //   tag 0 string: "detail"
    "   1D 00 00 03 0A 0C 0B"  //   tag 1 byte list: count 3, bytes 0A 0C 0B
    " 80 08"                   // tag 8 int32 8: int8
    " 98 00 01 06 01 61 16 01 62"  // tag 9 map: count 1, "a" -> "b"
    " A8 00 01 06 01 68 16 01 76";  // tag 10 map: count 1, "h" -> "v"

TEST(TallyWireBytes, EnvelopeWithEveryHeaderFieldAndADetail) {
  auto envelope = PacketEnvelope::Create();
  envelope->field1 = 3;
  envelope->field2 = 2;
  envelope->field3 = -1;
  envelope->field4 = 1;
  envelope->field5.Assign("test", 4);
  envelope->field6.Assign("t6", 2);
  envelope->field8 = 8;
  envelope->field9.Put("a", 1, "b", 1);
  envelope->field10.Put("h", 1, "v", 1);
  envelope->data.body().Put("detail", 6, "\x0A\x0C\x0B", 3);
  CodecBuffer encoded;
  ASSERT_EQ(envelope->Encode(&encoded), kCodecOk) << envelope->last_error();
  EXPECT_WIRE(encoded, kEnvelopeHex);

  const std::string bytes = Bytes(kEnvelopeHex);
  auto back = PacketEnvelope::Create();
  ASSERT_EQ(back->Decode(bytes.data(), static_cast<uint32_t>(bytes.size())), kCodecOk) << back->last_error();
  EXPECT_EQ(back->data.stored_length(), 64);
  EXPECT_EQ(back->field1, 3);
  EXPECT_EQ(back->field2, 2);
  EXPECT_EQ(back->field3, -1);
  EXPECT_EQ(back->field4, 1);
  EXPECT_EQ(back->field5.str(), "test");
  EXPECT_EQ(back->field6.str(), "t6");
  EXPECT_EQ(back->field8, 8);
  ASSERT_EQ(back->field9.size(), 1);
  EXPECT_EQ(Hex(back->field9.keys().Element(0), back->field9.keys().ElementSize(0)), "06 01 61");
  EXPECT_EQ(Hex(back->field9.values().Element(0), back->field9.values().ElementSize(0)), "16 01 62");
  ASSERT_EQ(back->field10.size(), 1);
  EXPECT_EQ(Hex(back->field10.keys().Element(0), back->field10.keys().ElementSize(0)), "06 01 68");
  EXPECT_EQ(Hex(back->field10.values().Element(0), back->field10.values().ElementSize(0)), "16 01 76");
  ASSERT_EQ(back->data.body().size(), 1);
  const uint8_t* detail = nullptr;
  uint32_t n = 0;
  ASSERT_EQ(back->data.body().Find("detail", 6, &detail, &n), kCodecOk);
  EXPECT_EQ(Hex(detail, n), "0A 0C 0B");
}

TEST(TallyWireBytes, DefaultEnvelopeDecodes) {
  // The table's example of an envelope with default header fields.
  const std::string bytes = Bytes("00 00 00 18 10 02 2C 3C 4C 56 00 66 00 7D 00 00 02 08 0C 8C 98 0C A8 0C");
  auto back = PacketEnvelope::Create();
  back->field1 = 7;
  ASSERT_EQ(back->Decode(bytes.data(), static_cast<uint32_t>(bytes.size())), kCodecOk) << back->last_error();
  EXPECT_EQ(back->data.stored_length(), 24);
  EXPECT_EQ(back->field1, 2);
  EXPECT_EQ(back->field4, 0);
  EXPECT_TRUE(back->field5.empty() && back->field6.empty());
  EXPECT_EQ(Hex(back->field7), "08 0C");
  EXPECT_EQ(back->data.body().size(), 0);
  EXPECT_EQ(back->field9.size(), 0);
  EXPECT_EQ(back->field10.size(), 0);
}

// --------------------------------------------- what the packing writes

class TallyPackingWireBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetTallyConfig();
    GetTallyConfig().app_key = "K1";
    GetTallyConfig().header_text_2 = "h2";
    GetTallyConfig().header_text_10 = "h10";
  }
  void TearDown() override { GetTallyConfig() = saved_; }

 private:
  TallyConfig saved_;
};

TEST_F(TallyPackingWireBytes, RequestPackageOfOneEvent) {
  const int64_t before_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  CodecMap params("string", "string");
  params.Put("a", 1, "1", 1);
  auto package = BuildRequestPackage("ev", &params);
  ASSERT_TRUE(package);
  CodecStream written;
  ASSERT_EQ(package->Write(written), kCodecOk);

  // Everything but the eight bytes of the packing time.
  const std::string head = Bytes(
      "00 02"                                  // tag 0 char: 2
      " 16 02 4B 31"                           // tag 1 string: app_key "K1"
      " 26 02 68 32"                           // tag 2 string: header_text_2 "h2"
      " 36 0A 61 78 67 6F 68 77 36 32 34 34"  // tag 3 string: "axgohw6244"
      " 46 07 31 2E 31 2E 31 2E 39"           // tag 4 string: "1.1.1.9"
      " 50 02"                                 // tag 5 int32 2: int8
      " 6D 00 00 22"                           // tag 6 byte list: count 34, the record package:
      "   09 00 01"                            //   tag 0 list: count 1
      "   0A"                                  //     struct begin, tag 0: the event record
      "   06 00 16 00"                         //     tags 0, 1 string: "", ""
      "   26 02 65 76"                         //     tag 2 string: "ev"
      "   30 01"                               //     tag 3 bool: true
      "   40 FF 50 FF"                         //     tags 4, 5 int64 -1: int8
      "   66 03 61 3D 31"                      //     tag 6 string: "a=1"
      "   73");                                //     tag 7 int64: the packing time, 8 bytes
  const std::string tail = Bytes(
      "   8C"                                  //     tag 8 int32 0: zero
      "   0B"                                  //     struct end
      " 70 03"                                 // tag 7 char: 3
      " 80 02"                                 // tag 8 char: 2
      " A6 03 68 31 30");                      // tag 10 string: header_text_10 "h10"; no tag 9, no tag 11
  const std::string bytes = written.buffer().str();
  ASSERT_EQ(bytes.size(), head.size() + 8 + tail.size()) << Hex(bytes);
  EXPECT_EQ(Hex(bytes.substr(0, head.size())), Hex(head));
  EXPECT_EQ(Hex(bytes.substr(head.size() + 8)), Hex(tail));
  int64_t time_ms = 0;
  for (size_t i = head.size(); i < head.size() + 8; ++i) time_ms = time_ms << 8 | static_cast<uint8_t>(bytes[i]);
  EXPECT_EQ(time_ms % 1000, 0);
  EXPECT_LE(std::llabs(time_ms - before_ms), 2000);
}

TEST_F(TallyPackingWireBytes, EnvelopeAroundARequestPackage) {
  auto package = common::RequestPackage::Create();
  auto envelope = WrapInEnvelope(*package);
  ASSERT_TRUE(envelope);
  EXPECT_WIRE(*envelope,
              "00 00 00 3F"                  // total length 63
              " 10 03"                       // tag 1 short 3: int8
              " 2C 3C"                       // tags 2, 3: zero
              " 40 01"                       // tag 4 int32 1: int8
              " 56 04 74 65 73 74"           // tag 5 string: "test"
              " 66 04 74 65 73 74"           // tag 6 string: "test"
              " 7D 00 00 20"                 // tag 7 byte list: count 32, the body map:
              "   08 00 01"                  //   tag 0 map: count 1
              "   06 06 64 65 74 61 69 6C"   //   tag 0 string: "detail"
              "   1D 00 00 11"               //   tag 1 byte list: count 17, the request package as a struct:
              "     0A 0C"                   //     struct begin; tag 0 char 0: zero
              "     16 00 26 00 36 00 46 00"  //     tags 1-4 string: ""
              "     5C"                      //     tag 5 int32 0: zero
              "     6D 00 0C"                //     tag 6 byte list: count 0
              "     7C 8C 0B"                //     tags 7, 8 char 0: zero; struct end
              " 8C"                          // tag 8 int32 0: zero
              " 98 0C A8 0C");               // tags 9, 10 map: count 0
}

TEST_F(TallyPackingWireBytes, RequestFrame) {
  CodecBuffer ciphertext;
  ciphertext.Assign("\xAA\xBB\xCC", 3);
  auto socket = BuildSocketRequest(ciphertext);
  ASSERT_TRUE(socket);
  auto frame = FrameForTcp(*socket);
  ASSERT_TRUE(frame);
  const std::string tal_key = GetSessionKey().wrapped_key;
  ASSERT_EQ(tal_key.size(), 172u);
  const std::string expected =
      Bytes("00 FD"                                          // frame length 253, these 2 bytes included
            " 08 00 04"                                      // tag 0 map: count 4
            " 06 0B 75 6C 70 5F 76 65 72 73 69 6F 6E"       //   tag 0 string: "ulp_version"
            " 16 03 33 2E 30"                                //   tag 1 string: "3.0"
            " 06 0D 54 59 50 45 5F 43 4F 4D 50 52 45 53 53"  //   tag 0 string: "TYPE_COMPRESS"
            " 16 01 32"                                      //   tag 1 string: "2"
            " 06 09 65 6E 63 72 5F 74 79 70 65"             //   tag 0 string: "encr_type"
            " 16 07 72 73 61 70 6F 73 74"                   //   tag 1 string: "rsapost"
            " 06 07 74 61 6C 5F 6B 65 79"                   //   tag 0 string: "tal_key"
            " 16 AC") +                                      //   tag 1 string: 172 characters
      tal_key +                                              //     the wrapped session key
      Bytes(" 1D 00 00 03 AA BB CC"                          // tag 1 byte list: count 3, the ciphertext
            " 0D 0A");                                       // "\r\n"
  EXPECT_EQ(Hex(frame->str()), Hex(expected));
}

// ------------------------------------------------------------------ replies

// A collector reply made without the SDK's structures or its compression and
// cipher: the envelope and the frame written by hand, gzip and openssl for
// the rest. The reply tests' builder writes these same bytes.
TEST(TallyWireBytes, HandWrittenReplyGivesItsCode) {
  const char* const envelope_hex =
      "00 00 00 3D"                  // total length 61
      " 10 03 2C 3C 40 01"          // tags 1-4: 3, zero, zero, 1
      " 56 04 74 65 73 74"          // tag 5 string: "test"
      " 66 04 74 65 73 74"          // tag 6 string: "test"
      " 7D 00 00 1E"                // tag 7 byte list: count 30, the body map:
      "   08 00 01"                 //   tag 0 map: count 1
      "   06 06 64 65 74 61 69 6C"  //   tag 0 string: "detail"
      "   1D 00 00 0F"              //   tag 1 byte list: count 15, the response:
      "     0A 00 FF"               //     struct begin; tag 0 char: -1
      "     1C 2D 00 0C"            //     tag 1 int32 0: zero; tag 2 byte list: count 0
      "     36 02 6F 6B"            //     tag 3 string: "ok"
      "     4C 5C 6C 0B"            //     tags 4-6: zero; struct end
      " 8C 98 0C A8 0C";            // tag 8 zero; tags 9, 10 map: count 0
  EXPECT_EQ(Hex(tally_test::ReplyEnvelope(-1)), Hex(Bytes(envelope_hex)));

  tally_test::TempDir dir;
  ASSERT_TRUE(tally_test::WriteFile(dir.File("envelope.bin"), Bytes(envelope_hex)));
  // The padding to whole blocks (1 to 16 bytes, each holding the count) is
  // openssl's own.
  const std::string key = tally_test::LowerHex(GetSessionKey().key, 16);
  ASSERT_EQ(tally_test::Run("gzip -c < " + dir.File("envelope.bin") + " > " + dir.File("envelope.gz")), 0);
  ASSERT_EQ(tally_test::Run("openssl enc -aes-128-cbc -K " + key + " -iv " + key + " -in " + dir.File("envelope.gz") +
                            " -out " + dir.File("cipher.bin")),
            0);
  const std::string cipher = tally_test::ReadFile(dir.File("cipher.bin"));
  ASSERT_EQ(cipher.size() % 16, 0u);
  ASSERT_LT(cipher.size(), 128u);  // so that its count is one int8 field

  const std::string reply = tally_test::ReplyFrame(cipher);
  const std::string head = Bytes("0C"                                        // tag 0 int32 0: zero
                                 " 18 00 01"                                 // tag 1 map: count 1
                                 " 06 0B 75 6C 70 5F 76 65 72 73 69 6F 6E"  //   tag 0 string: "ulp_version"
                                 " 16 03 33 2E 30"                           //   tag 1 string: "3.0"
                                 " 2D 00 00") +                              // tag 2 byte list: count (int8), bytes
                           static_cast<char>(cipher.size());
  const size_t total = 2 + head.size() + cipher.size() + 2;  // length word and "\r\n" included
  EXPECT_EQ(Hex(reply), Hex(std::string{static_cast<char>(total >> 8), static_cast<char>(total & 0xFF)} + head +
                            cipher + "\r\n"));
  int code = 1234;
  ASSERT_TRUE(UnpackTallyResponse(reply, code));
  EXPECT_EQ(code, -1);
}

}  // namespace
