/*
 * Tests Utf8String, a byte string that only ever holds text passing its UTF-8 rule, together with
 * Utf8Iterator. Construction, Assign, Append, concatenation and stream input all run the same
 * check as IsValidUtf8, and a failed check throws before the object changes. Positions in Length,
 * At, Substr, Erase, Find and the iterators count code points, while Size and ByteOffset count
 * bytes. Error paths are checked by exception type and exact message text, so changing a message
 * breaks these tests.
 */
#include "utils/utf8_string.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Expects `call` to throw exactly E with exactly `message`.
template <typename E, typename F>
void ExpectThrowWithMessage(F&& call, const std::string& message) {
  // A call that returns normally is a failure. An exception of another type lands in the catch-all
  // and is also a failure.
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const E& e) {
    EXPECT_EQ(e.what(), message);
  } catch (...) {
    ADD_FAILURE() << "wrong exception type, expected: " << message;
  }
}

// The message ends in a newline, so every comparison with it must include that newline.
const char kInvalid[] = "Invalid UTF-8 string\n";

struct ValidityCase {
  const char* name;
  std::string bytes;
  bool valid;
  // Only read when valid is true; invalid rows carry 0.
  std::uint32_t length;  // code points when valid
};

// Rows are grouped by lead byte. E0 needs a second byte of at least A0, ED at most 9F, F0 at least
// 90 and F4 at most 8F. F5 and above is never a lead byte, while the two-byte leads C0 and C1 are
// accepted. A cut or broken sequence anywhere makes the whole string invalid.
const ValidityCase kValidity[] = {
    {"empty", "", true, 0},
    {"ascii", "\x41", true, 1},
    {"embedded_nul", std::string("a\0b", 3), true, 3},
    {"three_byte_han", "\xE4\xB8\xAD", true, 1},
    {"mixed_widths", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true, 4},
    {"overlong_c0_accepted", "\xC0\x80", true, 1},
    {"overlong_c1_accepted", "\xC1\xBF", true, 1},
    {"two_byte_top", "\xDF\xBF", true, 1},
    {"e0_lowest_second", "\xE0\xA0\x80", true, 1},
    {"e0_overlong", "\xE0\x9F\x80", false, 0},
    {"ed_last_before_surrogates", "\xED\x9F\xBF", true, 1},
    {"ed_surrogate", "\xED\xA0\x80", false, 0},
    {"ef_top", "\xEF\xBF\xBF", true, 1},
    {"f0_lowest_second", "\xF0\x90\x80\x80", true, 1},
    {"f0_overlong", "\xF0\x8F\x80\x80", false, 0},
    {"f4_top", "\xF4\x8F\xBF\xBF", true, 1},
    {"f4_beyond_unicode", "\xF4\x90\x80\x80", false, 0},
    {"f5_lead", "\xF5\x80\x80\x80", false, 0},
    {"ff_lead", "\xFF", false, 0},
    {"lone_continuation", "\x80", false, 0},
    {"continuation_after_ascii", "abc\xBF", false, 0},
    {"two_byte_lead_at_end", "a\xC3", false, 0},
    {"three_byte_cut", "\xE4\xB8", false, 0},
    {"four_byte_cut", "\xF0\x9F\x98", false, 0},
    {"two_byte_bad_second", "\xC3\x41", false, 0},
    {"three_byte_bad_third", "\xE4\xB8\x41", false, 0},
    {"four_byte_bad_fourth", "\xF0\x9F\x98\x41", false, 0},
    {"latin1_e9", "\xE9", false, 0},
};

class Utf8Validity : public ::testing::TestWithParam<ValidityCase> {};

// Size counts bytes and Length counts code points. For "mixed_widths", 10 bytes give 4 code
// points. Empty follows the code-point count.
TEST_P(Utf8Validity, RuleAndConstructionAgree) {
  const ValidityCase& c = GetParam();
  EXPECT_EQ(Utf8String::IsValidUtf8(c.bytes), c.valid);
  if (c.valid) {
    Utf8String s(c.bytes);
    EXPECT_EQ(s.Str(), c.bytes);
    EXPECT_EQ(s.Length(), c.length);
    EXPECT_EQ(s.Size(), c.bytes.size());
    EXPECT_EQ(s.Empty(), c.length == 0);
  } else {
    // The object is built inside the lambda, so the constructor itself must throw.
    ExpectThrowWithMessage<std::invalid_argument>([&] { Utf8String s(c.bytes); }, kInvalid);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Validity, ::testing::ValuesIn(kValidity),
                         [](const auto& info) { return std::string(info.param.name); });

// Each rejected Assign or Append is followed by a check that "abc" and its length of 3 are
// unchanged.
TEST(Utf8String, FailedEditsLeaveTheObjectAsItWas) {
  Utf8String s("abc");
  ExpectThrowWithMessage<std::invalid_argument>([&] { s.Assign(std::string("\xE9")); }, kInvalid);
  ExpectThrowWithMessage<std::invalid_argument>([&] { s.Assign("x\x80y"); }, kInvalid);
  ExpectThrowWithMessage<std::invalid_argument>([&] { s.Append(std::string("\xE4\xB8")); }, kInvalid);
  ExpectThrowWithMessage<std::invalid_argument>([&] { s.Append("\xF5"); }, kInvalid);
  EXPECT_EQ(s.Str(), "abc");
  EXPECT_EQ(s.Length(), 3u);

  // Concatenation validates the joined bytes: a valid string cannot be
  // completed into a sequence by raw text on either side.
  ExpectThrowWithMessage<std::invalid_argument>([&] { (void)(Utf8String("a") + "\xC3"); }, kInvalid);
  ExpectThrowWithMessage<std::invalid_argument>([&] { (void)(std::string("\xC3") + Utf8String("a")); }, kInvalid);
  EXPECT_EQ((Utf8String("\xC3\xA9") + std::string("\xE4\xB8\xAD")).Length(), 2u);
  EXPECT_EQ(("x" + Utf8String("y") + Utf8String("z")).Str(), "xyz");

  // A zero-terminated text ends at its first zero byte; a null pointer is empty.
  s.Assign("de\0f");
  EXPECT_EQ(s.Str(), "de");
  s.Assign(static_cast<const char*>(nullptr));
  EXPECT_TRUE(s.Empty());
}

// Offsets follow the sequence widths 1, 2, 3 and 4: 0, 0+1=1, 1+2=3 and 3+3=6.
TEST(Utf8String, IndexingBySequence) {
  const Utf8String s("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
  const std::vector<std::string> points = {"a", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
  const std::vector<std::size_t> offsets = {0, 1, 3, 6};
  for (std::uint32_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(s.At(i), points[i]);
    EXPECT_EQ(s[i], points[i]);
    EXPECT_EQ(s.ByteOffset(i), offsets[i]);
    EXPECT_EQ(s.SequenceLength(offsets[i]), points[i].size());
  }
  // ByteOffset clamps any index at or past Length to Size. SequenceLength at Size reports 0.
  EXPECT_EQ(s.ByteOffset(4), s.Size());
  EXPECT_EQ(s.ByteOffset(99), s.Size());
  EXPECT_EQ(s.SequenceLength(s.Size()), 0u);
  // operator[] past the end yields an empty string, whereas At throws out_of_range.
  EXPECT_EQ(s[99], "");
  ExpectThrowWithMessage<std::out_of_range>([&] { (void)s.At(4); },
                                            "index value greater than the size of the string");
  ExpectThrowWithMessage<std::out_of_range>([] { (void)Utf8String("abc").At(3); },
                                            "index value greater than the size of the string");
}

struct SubstrCase {
  std::uint32_t position;
  std::int64_t count;
  const char* expected;
};

// A count of -1 means "to the end". A count past the end is clipped, so {2,5} gives "z". A
// position at or past Length gives an empty result.
TEST(Utf8String, Substr) {
  const Utf8String s("x\xE4\xB8\xADz");  // three code points
  const SubstrCase cases[] = {
      {0, -1, "x\xE4\xB8\xADz"}, {1, -1, "\xE4\xB8\xADz"}, {1, 1, "\xE4\xB8\xAD"}, {0, 0, ""},
      {2, 5, "z"},               {3, 1, ""},               {5, 1, ""},           {1, 2, "\xE4\xB8\xADz"},
  };
  for (const auto& c : cases) {
    const Utf8String sub = s.Substr(c.position, c.count);
    EXPECT_EQ(sub.Str(), c.expected) << c.position << "," << c.count;
    EXPECT_EQ(sub.Length(), Utf8String::CountCodePoints(c.expected));
  }
}

struct EraseCase {
  std::uint32_t index;
  std::uint32_t count;
  const char* expected;
};

// Erase clips the count, so {1,99} keeps "a". An index equal to Length, as in {4,1}, changes
// nothing. Only an index above Length throws.
TEST(Utf8String, EraseAndPopBack) {
  const std::string text = "a\xC3\xA9\xE4\xB8\xAD" "b";  // a é 中 b
  const EraseCase cases[] = {
      {0, 1, "\xC3\xA9\xE4\xB8\xAD" "b"}, {1, 2, "ab"}, {1, 99, "a"}, {4, 1, text.c_str()},
      {0, 0, text.c_str()},              {0, 4, ""},   {3, 1, "a\xC3\xA9\xE4\xB8\xAD"},
  };
  for (const auto& c : cases) {
    Utf8String s(text);
    s.Erase(c.index, c.count);
    EXPECT_EQ(s.Str(), c.expected) << c.index << "," << c.count;
    EXPECT_EQ(s.Length(), Utf8String::CountCodePoints(c.expected));
  }
  Utf8String s(text);
  ExpectThrowWithMessage<std::out_of_range>([&] { s.Erase(5, 1); }, "utf8_range - index out of range");
  // On an empty string, index 0 equals Length, so Erase(0, 3) is a no-op rather than an error.
  Utf8String empty;
  empty.Erase(0, 3);
  EXPECT_TRUE(empty.Empty());

  Utf8String han("ab\xE4\xB8\xAD");
  // PopBack removes the whole final sequence: all three bytes of 中 go, leaving 2 code points.
  han.PopBack();
  EXPECT_EQ(han.Str(), "ab");
  EXPECT_EQ(han.Length(), 2u);
  ExpectThrowWithMessage<std::length_error>([&] { empty.PopBack(); },
                                            "Cannot remove the last element from an empty string");
}

// Reverse reverses the order of code points, never the bytes inside a sequence. "a é 😀" therefore
// becomes "😀 é a" with each multi-byte group intact.
TEST(Utf8String, ReverseKeepsEachSequenceIntact) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"\xE4\xB8\xAD", "\xE4\xB8\xAD"}, {"ab", "ba"}, {"a\xC3\xA9\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80\xC3\xA9" "a"}};
  for (const auto& [in, out] : cases) {
    Utf8String s(in);
    s.Reverse();
    EXPECT_EQ(s.Str(), out);
    EXPECT_EQ(s.Length(), Utf8String::CountCodePoints(in));
  }
}

// Find returns a code-point index, not a byte offset. In the text a a a b 中 é 中 b, "中b" starts at
// index 6. An empty needle, a needle that is absent, or one longer than the text gives -1.
TEST(Utf8String, FindByCodePoint) {
  const Utf8String hay("aaab\xE4\xB8\xAD\xC3\xA9\xE4\xB8\xAD" "b");
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"aab", 1},
      {"a", 0},
      {"b", 3},
      {"\xE4\xB8\xAD", 4},
      {"\xE4\xB8\xAD" "b", 6},
      {"\xC3\xA9\xE4\xB8\xAD", 5},
      {"\xE4\xB8\xAD\xE4\xB8\xAD", -1},
      {"ba", -1},
      {"", -1},
      {"aaab\xE4\xB8\xAD\xC3\xA9\xE4\xB8\xAD" "bb", -1},  // longer than the text
  };
  for (const auto& [needle, expected] : cases) {
    EXPECT_EQ(hay.Find(Utf8String(needle)), expected) << needle;
  }
  // A byte-level match that straddles code points is not a match.
  EXPECT_EQ(Utf8String("\xC3\xA9\xC3\xA9").Find(Utf8String("\xC3\xA9")), 0);
  EXPECT_EQ(Utf8String("\xE4\xB8\xAD").Find(Utf8String("\xE4\xB8\xAE")), -1);
}

TEST(Utf8String, ComparisonsHashAndMove) {
  // Bytes compare unsigned: é (C3 A9) sorts after z; a prefix sorts first.
  EXPECT_LT(Utf8String("z"), Utf8String("\xC3\xA9"));
  EXPECT_GT(Utf8String("\xC3\xA9"), Utf8String("z"));
  EXPECT_LT(Utf8String("ab"), Utf8String("abc"));
  EXPECT_LE(Utf8String("ab"), Utf8String("ab"));
  EXPECT_GE(Utf8String("ab"), Utf8String("ab"));
  EXPECT_FALSE(Utf8String("ab") < Utf8String("ab"));
  EXPECT_EQ(Utf8String("ab"), Utf8String("ab"));
  EXPECT_NE(Utf8String("ab"), Utf8String("aB"));

  // FNV-1 with each byte widened as a signed 8-bit value, then xor length * 2.
  EXPECT_EQ(Utf8String().Hash(), 0x811c9dc5u);
  EXPECT_EQ(Utf8String("abc").Hash(), 0x439c2f4du);
  EXPECT_EQ(Utf8String("\xC3\xA9\xE4\xB8\xAD").Hash(), 0x77dd235au);
  // The two equal "abc" values collapse into one entry, which needs the std::hash specialization
  // and operator== to agree.
  std::unordered_set<Utf8String> set = {Utf8String("abc"), Utf8String("abc"), Utf8String("x")};
  EXPECT_EQ(set.size(), 2u);

  Utf8String source("\xE4\xB8\xAD\xE4\xB8\xAD");
  // A moved-from string must report both Length and Size as 0, not just one of them.
  Utf8String moved(std::move(source));
  EXPECT_EQ(moved.Length(), 2u);
  EXPECT_TRUE(source.Empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.Size(), 0u);
  Utf8String target("old");
  target = std::move(moved);
  EXPECT_EQ(target.Str(), "\xE4\xB8\xAD\xE4\xB8\xAD");
  EXPECT_EQ(moved.Length(), 0u);  // NOLINT(bugprone-use-after-move)
  // A copy keeps its own code-point count along with the bytes.
  Utf8String copy = target;
  EXPECT_EQ(copy, target);
  EXPECT_EQ(copy.Length(), 2u);
}

// Iterator steps clamp to the range [0, Length]. ++End stays at 3, --Begin stays at 0, and +10 or
// -10 stop at the ends. The difference of two iterators is a signed code-point count.
TEST(Utf8Iterator, WalksClampsAndErases) {
  Utf8String s("a\xC3\xA9\xE4\xB8\xAD");
  std::vector<std::string> walked;
  for (Utf8Iterator it = s.Begin(); it != s.End(); ++it) walked.push_back(*it);
  EXPECT_EQ(walked, (std::vector<std::string>{"a", "\xC3\xA9", "\xE4\xB8\xAD"}));

  Utf8Iterator end = s.End();
  ++end;
  EXPECT_EQ(end.Index(), 3u);
  Utf8Iterator begin = s.Begin();
  begin--;
  EXPECT_EQ(begin.Index(), 0u);
  EXPECT_EQ((s.Begin() + 10).Index(), 3u);
  EXPECT_EQ((s.End() - 10).Index(), 0u);
  EXPECT_EQ(s.End() - s.Begin(), 3);
  EXPECT_EQ(s.Begin() - s.End(), -3);
  EXPECT_TRUE(s.Begin() < s.End());
  EXPECT_TRUE(s.End() >= s.Begin());

  // Iterators over different strings never compare equal or ordered.
  const Utf8String other("abc");
  EXPECT_FALSE(s.Begin() == other.Begin());
  EXPECT_TRUE(s.Begin() != other.Begin());
  EXPECT_FALSE(s.Begin() < other.End());
  EXPECT_FALSE(s.End() > other.Begin());
  ExpectThrowWithMessage<std::invalid_argument>([&] { (void)(s.End() - other.Begin()); },
                                                "iterators don't point to the same data");

  // Erase(iterator) returns an iterator at the same index, which now points at the code point that
  // followed the erased one.
  Utf8Iterator at = s.Erase(s.Begin() + 1);
  EXPECT_EQ(s.Str(), "a\xE4\xB8\xAD");
  EXPECT_EQ(at.Index(), 1u);
  EXPECT_EQ(*at, "\xE4\xB8\xAD");
  // Erasing at End is a no-op.
  s.Erase(s.End());
  EXPECT_EQ(s.Str(), "a\xE4\xB8\xAD");
  s.Erase(s.Begin() + 1);  // the last code point
  EXPECT_EQ(s.Str(), "a");

  Utf8String range("abcde");
  // Range erase is half-open: [1,3) removes "bc" from "abcde", leaving "ade". An empty range
  // removes nothing.
  range.Erase(range.Begin() + 1, range.Begin() + 3);
  EXPECT_EQ(range.Str(), "ade");
  range.Erase(range.Begin() + 1, range.Begin() + 1);
  EXPECT_EQ(range.Str(), "ade");
  range.Erase(range.Begin(), range.End());
  EXPECT_TRUE(range.Empty());
}

// Each >> reads one line without its newline. A line that fails validation throws, and the target
// keeps its previous value.
TEST(Utf8String, StreamsReadOneLine) {
  std::istringstream in("\xE4\xB8\xAD" "x\nsecond\n\xE9\n");
  Utf8String s;
  in >> s;
  EXPECT_EQ(s.Str(), "\xE4\xB8\xAD" "x");
  EXPECT_EQ(s.Length(), 2u);
  in >> s;
  EXPECT_EQ(s.Str(), "second");
  ExpectThrowWithMessage<std::invalid_argument>([&] { in >> s; }, kInvalid);
  EXPECT_EQ(s.Str(), "second");

  std::ostringstream out;
  // Output writes the stored bytes unchanged.
  out << Utf8String("\xC3\xA9") << Utf8String("!");
  EXPECT_EQ(out.str(), "\xC3\xA9!");
}

}  // namespace
