/*
 * Checks the codec in three parts: each writer's exact bytes, each reader's type acceptance and
 * conversion, and the tag search that skips unrequested or nested fields and turns absent or
 * malformed ones into result codes. The stream keeps a read cursor that persists across calls, so
 * reads in one test build on earlier ones. SetBuffer loads the input and Reset moves the cursor
 * back. Failures are checked through the returned code and last_error(), whose text the tests
 * expect cut at 31 characters. List and map containers are covered last: bounds, buffer sizes and
 * duplicate keys.
 */
#include "codec.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>

#include "test_support.h"

using tally_test::Bytes;
using tally_test::Hex;

namespace {

// One writer call and the hex it must produce; the lambda returns the writer's result code so the
// loop can check it before comparing bytes.
struct WriteCase {
  const char* name;
  std::function<int32_t(CodecStream&)> write;
  const char* bytes;
};

TEST(TallyCodecWriters, ProduceTheExactBytes) {
  const std::string s255(255, 'a');
  const std::string s256(256, 'b');
  const WriteCase cases[] = {
      // Heads: one byte below tag 15, two bytes from 15 on.
      {"tag 14 int32", [](CodecStream& s) { return s.WriteInt32(70000, 14); }, "E2 00 01 11 70"},
      {"tag 15 int32", [](CodecStream& s) { return s.WriteInt32(70000, 15); }, "F2 0F 00 01 11 70"},
      {"tag 200 string", [](CodecStream& s) { return s.WriteString("x", 1, 200); }, "F6 C8 01 78"},
      // Integer narrowing.
      {"int32 0", [](CodecStream& s) { return s.WriteInt32(0, 0); }, "0C"},
      {"int32 1", [](CodecStream& s) { return s.WriteInt32(1, 0); }, "00 01"},
      {"int32 -1", [](CodecStream& s) { return s.WriteInt32(-1, 0); }, "00 FF"},
      {"int32 127", [](CodecStream& s) { return s.WriteInt32(127, 0); }, "00 7F"},
      {"int32 128", [](CodecStream& s) { return s.WriteInt32(128, 0); }, "01 00 80"},
      {"int32 -129", [](CodecStream& s) { return s.WriteInt32(-129, 0); }, "01 FF 7F"},
      {"int32 32767", [](CodecStream& s) { return s.WriteInt32(32767, 0); }, "01 7F FF"},
      {"int32 32768", [](CodecStream& s) { return s.WriteInt32(32768, 0); }, "02 00 00 80 00"},
      {"int64 2147483647", [](CodecStream& s) { return s.WriteInt64(2147483647LL, 0); }, "02 7F FF FF FF"},
      {"int64 2147483648", [](CodecStream& s) { return s.WriteInt64(2147483648LL, 0); }, "03 00 00 00 00 80 00 00 00"},
      {"int64 ms time stamp", [](CodecStream& s) { return s.WriteInt64(1700000000000LL, 7); },
       "73 00 00 01 8B CF E5 68 00"},
      {"bool false tag 3", [](CodecStream& s) { return s.WriteBool(false, 3); }, "3C"},
      {"bool true tag 3", [](CodecStream& s) { return s.WriteBool(true, 3); }, "30 01"},
      {"uint8 200", [](CodecStream& s) { return s.WriteUInt8(200, 0); }, "01 00 C8"},
      {"uint16 65535", [](CodecStream& s) { return s.WriteUInt16(65535, 0); }, "02 00 00 FF FF"},
      {"uint32 4294967295", [](CodecStream& s) { return s.WriteUInt32(4294967295u, 0); }, "03 00 00 00 00 FF FF FF FF"},
      {"short -2", [](CodecStream& s) { return s.WriteShort(-2, 1); }, "10 FE"},
      {"char 0", [](CodecStream& s) { return s.WriteChar(0, 2); }, "2C"},
      {"float 1.0", [](CodecStream& s) { return s.WriteFloat(1.0f, 0); }, "04 3F 80 00 00"},
      {"double 0.0", [](CodecStream& s) { return s.WriteDouble(0.0, 0); }, "05 00 00 00 00 00 00 00 00"},
      {"double -2.5", [](CodecStream& s) { return s.WriteDouble(-2.5, 0); }, "05 C0 04 00 00 00 00 00 00"},
      // Containers.
      {"byte list", [](CodecStream& s) { return s.WriteByteList("\x01\x02", 2, 1); }, "1D 00 00 02 01 02"},
      {"empty list", [](CodecStream& s) { return s.WriteList(CodecList(), 2); }, "29 0C"},
      {"string map",
       [](CodecStream& s) {
         // The map's keys and values are written as a map of strings under tag 0.
         CodecMap m;
         m.Put("k", 1, "vv", 2);
         return s.WriteStringMap(m, 0);
       },
       "08 00 01 06 01 6B 16 02 76 76"},
  };
  // Each case gets a fresh stream, so the expected hex covers only that one call.
  for (const auto& c : cases) {
    CodecStream s;
    ASSERT_EQ(c.write(s), kCodecOk) << c.name;
    EXPECT_EQ(Hex(s), c.bytes) << c.name;
  }

  // Strings: up to 255 bytes a 1-byte length, above it 4 bytes.
  CodecStream s;
  // 255 bytes still take the short form: a 2-byte prefix plus 255 bytes gives 257.
  ASSERT_EQ(s.WriteString(s255.data(), 255, 0), kCodecOk);
  EXPECT_EQ(Hex(s.data(), 2), "06 FF");
  EXPECT_EQ(s.length(), 257u);
  s.Clear();
  // One byte more switches to the 4-byte length: a 5-byte prefix plus 256 bytes gives 261.
  ASSERT_EQ(s.WriteString(s256.data(), 256, 0), kCodecOk);
  EXPECT_EQ(Hex(s.data(), 5), "07 00 00 01 00");
  EXPECT_EQ(s.length(), 261u);
}

// The declared length is one above the limit while only one real byte exists, so passing shows the
// check never reads the data.
TEST(TallyCodecWriters, RefuseOverlongStringsWithoutWriting) {
  CodecStream s;
  const char byte = 'x';
  // The length is checked before any byte is touched.
  EXPECT_EQ(s.WriteString(&byte, kCodecMaxStringLength + 1, 3), kCodecTooLarge);
  EXPECT_EQ(s.length(), 0u);
  // The expected text is the full message cut at 31 characters.
  EXPECT_STREQ(s.last_error(), "invalid string size, tag: 3, si");
}

// Every reader against every shape of scalar field: the accepted types give
// the converted value, all others the reader's mismatch error.
TEST(TallyCodecReaders, AcceptTheirTypesAndConvert) {
  // value is a double so every reader's output, signed, unsigned or floating, can be compared with
  // one type.
  struct Case {
    const char* field;  // one field at tag 0
    const char* reader;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"00 FF", "char", true, -1}, {"00 FF", "short", true, -1}, {"00 FF", "int32", true, -1},
      {"00 FF", "int64", true, -1}, {"0C", "char", true, 0},      {"0C", "float", true, 0},
      {"0C", "double", true, 0},    {"01 FF 7F", "char", false, 0}, {"01 FF 7F", "int32", true, -129},
      {"02 80 00 00 00", "short", false, 0}, {"02 80 00 00 00", "int64", true, -2147483648.0},
      {"03 00 00 00 01 00 00 00 00", "int32", false, 0}, {"03 00 00 00 01 00 00 00 00", "int64", true, 4294967296.0},
      {"04 3F 80 00 00", "double", true, 1.0}, {"04 3F 80 00 00", "float", true, 1.0},
      {"04 3F 80 00 00", "int32", false, 0},  {"05 C0 04 00 00 00 00 00 00", "double", true, -2.5},
      {"05 C0 04 00 00 00 00 00 00", "float", false, 0}, {"00 01", "bool", true, 1}, {"0C", "bool", true, 0},
      {"01 01 FF", "uint8", true, 255},  // low 8 bits of 0x01FF
      {"02 00 01 FF FF", "uint16", true, 65535}, {"03 00 00 00 01 FF FF FF FF", "uint32", true, 4294967295.0},
      {"06 01 41", "int32", false, 0},
      // The narrower unsigned readers and bool fail with the text of the reader they read as.
      {"01 00 80", "bool", false, 0},  {"02 00 00 80 00", "uint8", false, 0},
      {"03 00 00 00 01 00 00 00 00", "uint16", false, 0}, {"04 3F 80 00 00", "uint32", false, 0},
      {"06 01 41", "float", false, 0},
  };
  // The name each reader's mismatch text carries.
  const std::map<std::string, std::string> mismatch_names = {
      {"char", "Char"},   {"bool", "Char"},    {"short", "Short"}, {"uint8", "Short"},   {"int32", "Int32"},
      {"uint16", "Int32"}, {"int64", "Int64"}, {"uint32", "Int64"}, {"float", "Float"}, {"double", "Double"}};
  // Each case loads its one field into a fresh stream and reads tag 0 as required.
  for (const auto& c : cases) {
    CodecStream s;
    const std::string bytes = Bytes(c.field);
    s.SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const std::string r = c.reader;
    double got = 0;
    int32_t rc;
    if (r == "char") {
      int8_t v = 0;
      rc = s.ReadChar(&v, 0, true);
      got = v;
    } else if (r == "short") {
      int16_t v = 0;
      rc = s.ReadShort(&v, 0, true);
      got = v;
    } else if (r == "int32") {
      int32_t v = 0;
      rc = s.ReadInt32(&v, 0, true);
      got = v;
    } else if (r == "int64") {
      int64_t v = 0;
      rc = s.ReadInt64(&v, 0, true);
      got = static_cast<double>(v);
    } else if (r == "float") {
      // The seed is nonzero so that a reader returning ok for "0C" must really store 0.
      float v = 9;
      rc = s.ReadFloat(&v, 0, true);
      got = v;
    } else if (r == "double") {
      double v = 9;
      rc = s.ReadDouble(&v, 0, true);
      got = v;
    } else if (r == "bool") {
      // Seeded true for the same reason: the "0C" case must turn it to false.
      bool v = true;
      rc = s.ReadBool(&v, 0, true);
      got = v;
    } else if (r == "uint8") {
      uint8_t v = 0;
      rc = s.ReadUInt8(&v, 0, true);
      got = v;
    } else if (r == "uint16") {
      uint16_t v = 0;
      rc = s.ReadUInt16(&v, 0, true);
      got = v;
    } else {
      uint32_t v = 0;
      rc = s.ReadUInt32(&v, 0, true);
      got = v;
    }
    if (c.ok) {
      EXPECT_EQ(rc, kCodecOk) << c.field << " by " << c.reader;
      EXPECT_EQ(got, c.value) << c.field << " by " << c.reader;
    } else {
      EXPECT_EQ(rc, kCodecDecodeError) << c.field << " by " << c.reader;
      // rfind with position 0 is a prefix test; only the start of the message is fixed, since the
      // rest is cut at 31 characters.
      EXPECT_EQ(std::string(s.last_error()).rfind("read '" + mismatch_names.at(r) + "' type mismatch", 0), 0u)
          << c.field << " by " << c.reader << ": " << s.last_error();
    }
  }
}

// Tags rise from 0 to 200 so the reads can follow in the same order; tag 200 needs the two-byte
// head and the 300-byte string the long length form.
TEST(TallyCodecReaders, ReadBackWhatTheWritersWrote) {
  CodecStream s;
  CodecMap map;
  map.Put("key", 3, "value", 5);
  ASSERT_EQ(s.WriteBool(true, 0), kCodecOk);
  ASSERT_EQ(s.WriteInt64(-5000000000LL, 1), kCodecOk);
  ASSERT_EQ(s.WriteString(std::string(300, 'z').data(), 300, 2), kCodecOk);
  ASSERT_EQ(s.WriteByteList("\x00\x01\x02", 3, 3), kCodecOk);
  ASSERT_EQ(s.WriteStringMap(map, 4), kCodecOk);
  ASSERT_EQ(s.WriteDouble(3.25, 200), kCodecOk);

  bool b = false;
  int64_t i = 0;
  CodecBuffer str, bytes;
  CodecMap read_map;
  double d = 0;
  // Reading starts at the beginning although everything was written to the same stream, so the
  // read cursor is independent of the written length.
  EXPECT_EQ(s.ReadBool(&b, 0, true), kCodecOk);
  EXPECT_EQ(s.ReadInt64(&i, 1, true), kCodecOk);
  EXPECT_EQ(s.ReadString(&str, 2, true), kCodecOk);
  EXPECT_EQ(s.ReadByteList(&bytes, 3, true), kCodecOk);
  EXPECT_EQ(s.ReadMap(&read_map, 4, true), kCodecOk);
  EXPECT_EQ(s.ReadDouble(&d, 200, true), kCodecOk);
  EXPECT_TRUE(b);
  EXPECT_EQ(i, -5000000000LL);
  EXPECT_EQ(str.str(), std::string(300, 'z'));
  EXPECT_EQ(bytes.str(), std::string("\x00\x01\x02", 3));
  EXPECT_EQ(d, 3.25);
  // The generic map reader keeps each key and value as its encoded field.
  ASSERT_EQ(read_map.size(), 1);
  EXPECT_EQ(Hex(read_map.keys().Element(0), read_map.keys().ElementSize(0)), "06 03 6B 65 79");
  EXPECT_EQ(Hex(read_map.values().Element(0), read_map.values().ElementSize(0)), "16 05 76 61 6C 75 65");
}

// Six fields of different types at tags 0 to 5.
std::string SixFields() {
  // The list element is built in its own stream and appended as one element.
  CodecStream s;
  CodecList list;
  CodecStream element;
  element.WriteString("e", 1, 0);
  list.Append(element.data(), element.length());
  s.WriteInt32(10, 0);
  s.WriteString("one", 3, 1);
  s.WriteInt64(1LL << 40, 2);
  s.WriteList(list, 3);
  s.WriteInt32(40000, 4);
  s.WriteByteList("xy", 2, 5);
  // Returns a copy of the written bytes, which the caller then loads with SetBuffer.
  return s.buffer().str();
}

// Tags 1 (string) and 3 (list) are never requested, so reaching tags 2 and 4 requires skipping
// them.
TEST(TallyCodecFieldSearch, SkipsUnaskedFieldsAndFindsAbsentOnes) {
  const std::string six = SixFields();
  CodecStream s;
  s.SetBuffer(six.data(), static_cast<uint32_t>(six.size()));
  int32_t a = 0, c = 0;
  int64_t b = 0;
  EXPECT_EQ(s.ReadInt32(&a, 0, true), kCodecOk);
  EXPECT_EQ(s.ReadInt64(&b, 2, true), kCodecOk);
  EXPECT_EQ(s.ReadInt32(&c, 4, true), kCodecOk);
  EXPECT_EQ(a, 10);
  EXPECT_EQ(b, 1LL << 40);
  EXPECT_EQ(c, 40000);

  // Tag 3 after tag 4: the search meets a larger tag at once.
  int32_t late = 77;
  // The cursor is past tag 4 already, so tag 3 is absent: optional leaves the value unchanged,
  // required fails.
  EXPECT_EQ(s.ReadInt32(&late, 3, false), kCodecOk);
  EXPECT_EQ(late, 77);
  EXPECT_EQ(s.ReadInt32(&late, 3, true), kCodecDecodeError);
  EXPECT_STREQ(s.last_error(), "require field not exist, tag: 3");
  // The cursor stayed: tag 5 is still found.
  CodecBuffer tail;
  // The failed searches for tag 3 did not advance past tag 5, so it is still found.
  EXPECT_EQ(s.ReadByteList(&tail, 5, true), kCodecOk);
  EXPECT_EQ(tail.str(), "xy");
  // At the end of the data: an optional field is absent, a required one fails.
  int32_t missing = 5;
  // Tag 6 is beyond every field; the search runs out of data and again only the required form
  // fails.
  EXPECT_EQ(s.ReadInt32(&missing, 6, false), kCodecOk);
  EXPECT_EQ(missing, 5);
  EXPECT_EQ(s.ReadInt32(&missing, 6, true), kCodecDecodeError);
  EXPECT_STREQ(s.last_error(), "require field not exist, tag: 6");
}

// The tag-0 struct contains end heads of its own nested structs; reaching tag 1 shows each end is
// matched to its begin by depth instead of ending the skip at the first one.
TEST(TallyCodecFieldSearch, SkipsNestedStructsByDepth) {
  // A struct holding a map, a list of structs, and a struct inside a struct.
  CodecStream inner;
  CodecMap map;
  map.Put("a", 1, "b", 1);
  inner.WriteStringMap(map, 0);
  CodecList list;
  CodecStream element;
  element.WriteHead(kCodecStructBegin, 0);
  element.WriteInt32(5, 0);
  element.WriteHead(kCodecStructBegin, 1);
  element.WriteString("deep", 4, 0);
  element.WriteHead(kCodecStructEnd, 0);
  element.WriteHead(kCodecStructEnd, 0);
  // The same element is appended twice so the skip has to cross several nested structs in a row.
  list.Append(element.data(), element.length());
  list.Append(element.data(), element.length());
  inner.WriteList(list, 1);

  CodecStream s;
  s.WriteHead(kCodecStructBegin, 0);
  // The inner fields are copied raw between the begin and end heads, so together they form one
  // struct field at tag 0.
  s.AppendRaw(inner.data(), inner.length());
  s.WriteHead(kCodecStructEnd, 0);
  s.WriteInt32(99, 1);

  int32_t after = 0;
  ASSERT_EQ(s.ReadInt32(&after, 1, true), kCodecOk) << s.last_error();
  EXPECT_EQ(after, 99);
}

// Each malformed input must fail with the exact (cut) error text for its case.
TEST(TallyCodecReaders, RefuseBadSizesWithTheirTexts) {
  struct Case {
    const char* bytes;
    const char* reader;
    const char* error;
  };
  const Case cases[] = {
      {"08 00 FF", "map", "invalid map, tag: 0, size: -1"},
      {"09 00 FF", "list", "invalid size, tag: 0, type: 0, "},
      {"0D 01 00 01", "bytes", "type mismatch, tag: 0, type: 13"},
      {"0D 00 00 FF", "bytes", "invalid size, tag: 0, type: 0, "},
      {"0D 00 00 05 01 02", "bytes", "buffer overflow when peekBuf, o"},
      {"06 05 41 42", "string", "buffer overflow when peekBuf, o"},
      {"07 06 40 00 01", "string", "invalid string size, tag: 0, si"},  // 104,857,601
      {"07 06 40 00 00", "string", "buffer overflow when peekBuf, o"},  // 104,857,600: believed, then short
      {"07 FF FF FF FF", "string", "invalid string size, tag: 0, si"},
      {"02 00 01", "int32", "buffer overflow when peekBuf, o"},
      {"F2", "int32", "require field not exist, tag: 0"},
      {"06 01 41", "double", "read 'Double' type mismatch, ta"},
      {"0A 00 01", "struct", "buffer overflow when peekBuf, o"},
  };
  for (const auto& c : cases) {
    CodecStream s;
    const std::string bytes = Bytes(c.bytes);
    s.SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    const std::string r = c.reader;
    CodecMap map;
    CodecList list;
    CodecBuffer buffer;
    int32_t i = 0;
    double d = 0;
    int32_t rc;
    if (r == "map") {
      rc = s.ReadMap(&map, 0, true);
    } else if (r == "list") {
      rc = s.ReadList(&list, 0, true);
    } else if (r == "bytes") {
      rc = s.ReadByteList(&buffer, 0, true);
    } else if (r == "string") {
      rc = s.ReadString(&buffer, 0, true);
    } else if (r == "double") {
      rc = s.ReadDouble(&d, 0, true);
    } else if (r == "struct") {
      // No reader exists for a bare struct, so skipping the field exercises the struct path.
      rc = s.SkipField();
    } else {
      rc = s.ReadInt32(&i, 0, true);
    }
    EXPECT_EQ(rc, kCodecDecodeError) << c.bytes;
    // The full text is compared, so each message must match up to its 31-character cut.
    EXPECT_EQ(std::string(s.last_error()), c.error) << c.bytes;
  }
}

// SkipField must reject each of these inputs directly.
TEST(TallyCodecFieldSearch, SkippingInvalidTypesFails) {
  // Types 14 and 15, and a byte list whose inner head is not type 0.
  for (const char* hex : {"0E", "0F", "0D 01"}) {
    const std::string bytes = Bytes(hex);
    CodecStream s;
    s.SetBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(s.SkipField(), kCodecDecodeError) << hex;
    EXPECT_STREQ(s.last_error(), "skipField with invalid type, ty") << hex;
    // A reader looking past such a field finds nothing.
    s.Reset();
    int32_t v = 3;
    EXPECT_EQ(s.ReadInt32(&v, 1, false), kCodecOk);
    EXPECT_EQ(v, 3);
  }
}

// Hostile nesting as deep as the input is long ends in a result code, not in
// an exhausted stack; huge counts are never allocated up front.
TEST(TallyCodecFieldSearch, HostileNestingAndCountsEndInResultCodes) {
  // 400,000 three-byte nested list heads make 1.2 MB of nesting with no closing data; the struct
  // input is 500,000 begin heads.
  std::string deep;
  for (int i = 0; i < 400000; ++i) deep += Bytes("09 00 01");
  std::string structs(500000, '\x0A');
  // The list count is far beyond the two fields that follow, so the read must fail on the data,
  // not reserve room for the count.
  const std::string huge_count = Bytes("09 02 7F FF FF FF 0C 0C");
  for (const std::string* input : std::vector<const std::string*>{&deep, &structs, &huge_count}) {
    CodecStream s;
    s.SetBuffer(input->data(), static_cast<uint32_t>(input->size()));
    // Both the skipper and the list reader must fail on each input; Reset puts the cursor back
    // between them.
    EXPECT_EQ(s.SkipField(), kCodecDecodeError);
    CodecList list;
    s.Reset();
    EXPECT_EQ(s.ReadList(&list, 0, true), kCodecDecodeError);
  }
}

// Get takes the buffer capacity in size and returns the element length there; on any failure size
// comes back 0.
TEST(TallyCodecContainers, ListAndMapAccessRules) {
  CodecList list("string");
  ASSERT_EQ(list.Append("abc", 3), kCodecOk);
  ASSERT_EQ(list.Append("", 0), kCodecOk);
  EXPECT_EQ(list.count(), 2);
  char out[4];
  int32_t size = 4;
  EXPECT_EQ(list.Get(0, out, &size), kCodecOk);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(std::string(out, 3), "abc");
  size = 2;
  // A 2-byte buffer cannot hold "abc", so Get reports kCodecTooLarge instead of truncating.
  EXPECT_EQ(list.Get(0, out, &size), kCodecTooLarge);
  EXPECT_EQ(size, 0);
  size = 4;
  // Index 2 equals the count, one past the last element.
  EXPECT_EQ(list.Get(2, out, &size), kCodecNotFound);
  EXPECT_EQ(size, 0);
  size = 4;
  EXPECT_EQ(list.Get(-1, out, &size), kCodecBadArgument);
  EXPECT_EQ(list.Get(0, nullptr, &size), kCodecBadArgument);
  // Element and ElementSize signal an out-of-range index with null and 0, not an error code.
  EXPECT_EQ(list.Element(5), nullptr);
  EXPECT_EQ(list.ElementSize(5), 0u);

  CodecMap map;
  map.Put("k", 1, "first", 5);
  map.Put("k", 1, "second", 6);  // duplicates stay, the first wins a lookup
  map.Put("kk", 2, "third", 5);
  // Put keeps duplicate keys, so size counts all three pairs.
  EXPECT_EQ(map.size(), 3);
  const uint8_t* value = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(map.Find("k", 1, &value, &length), kCodecOk);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value), length), "first");
  EXPECT_EQ(map.Find("x", 1, &value, &length), kCodecNotFound);
  char key[2], val[8];
  int32_t key_size = 2, value_size = 8;
  // Pair 2 is "kk"; a key buffer of 2 fits it exactly.
  EXPECT_EQ(map.GetPair(2, key, &key_size, val, &value_size), kCodecOk);
  key_size = 1;
  value_size = 8;
  // With a 1-byte key buffer GetPair reports kCodecNotFound, not kCodecTooLarge as List::Get does.
  EXPECT_EQ(map.GetPair(2, key, &key_size, val, &value_size), kCodecNotFound);
}

}  // namespace
