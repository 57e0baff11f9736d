/*
 * Checks the JSON value and the Variant types through their public calls. ParseFromJson(text,
 * length, flags, reset) is probed for its return codes: 0 for success, 1 for malformed text, 2 for
 * a null buffer, 3 for nesting past kJsonMaxDepth. Flags 2 is the strict mode that refuses
 * comments and 0 accepts them, and the last argument decides whether a failed parse nulls the
 * value. Other tests cover typed accessors that return defaults on a type mismatch, building and
 * styled printing, and Variant's map access and independent copies.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/json/json_value.h"
#include "base/variant/variant.h"

using base::json::JsonValue;
using base::variant::Variant;

namespace {

TEST(JsonValueTest, ParseReportsSuccessAndFailure) {
  const struct {
    const char* text;
    int flags;
    int expected;
  } cases[] = {
      {R"({"code":0})", 2, 0},
      {"[1,2,3]", 2, 0},
      {"\"text\"", 2, 0},
      {"", 2, 1},
      {"{", 2, 1},
      {R"({"a":1} trailing)", 2, 1},
      {"not json", 2, 1},
      {"{/*c*/\"a\":1}", 2, 1},  // strict: no comments
      {"{/*c*/\"a\":1}", 0, 0},
  };
  for (const auto& c : cases) {
    JsonValue v;
    EXPECT_EQ(v.ParseFromJson(c.text, std::strlen(c.text), c.flags, true), c.expected) << c.text;
  }
  JsonValue v;
  // A null buffer gives 2, kept apart from malformed text, even when the length is non-zero.
  EXPECT_EQ(v.ParseFromJson(nullptr, 3, 2, true), 2);
  // Only `length` bytes count.
  const char partial[] = R"({"a":1}GARBAGE)";
  // A length of 7 covers exactly {"a":1}; the GARBAGE after it is never read.
  EXPECT_EQ(v.ParseFromJson(partial, 7, 2, true), 0);
  EXPECT_EQ(v["a"].AsInteger(), 1);
  // A failed parse keeps the value unless asked to reset it.
  EXPECT_NE(v.ParseFromJson("{", 1, 2, false), 0);
  EXPECT_EQ(v["a"].AsInteger(), 1);
  EXPECT_NE(v.ParseFromJson("{", 1, 2, true), 0);
  EXPECT_TRUE(v.IsNull());
}

// Repeats open levels times, then inner, then close levels times; for example, Nested(2, "[", "1",
// "]") gives "[[1]]".
std::string Nested(std::size_t levels, const std::string& open, const std::string& inner, const std::string& close) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonValueTest, NestingPastTheBoundIsRefusedWhateverTheBrackets) {
  const std::size_t bound = base::json::kJsonMaxDepth;
  // Pins the bound at 256 so that the literal depths below sit on and just past it.
  ASSERT_EQ(bound, 256u);
  const struct {
    const char* name;
    std::string text;
    int flags;
    int expected;
  } cases[] = {
      {"arrays at the bound", Nested(256, "[", "1", "]"), 2, 0},
      {"objects at the bound", Nested(255, R"({"a":)", "[]", "}"), 2, 0},
      {"arrays past the bound", Nested(257, "[", "", "]"), 2, 3},
      {"objects past the bound", Nested(257, R"({"a":)", "0", "}"), 2, 3},
      {"mixed, deep inside a member", R"({"data":)" + Nested(300, R"([{"x":)", "1", "}]") + "}", 2, 3},
      {"100,000 levels", Nested(100000, R"({"a":)", "0", "}"), 2, 3},
      {"never closed", std::string(100000, '['), 2, 3},
      // Brackets in strings and comments are text, not nesting.
      {"brackets in a string", R"({"a":")" + std::string(1000, '[') + R"(\"{"})", 2, 0},
      {"brackets in a comment", "/* " + std::string(1000, '{') + " */ [1] // " + std::string(1000, '['), 0, 0},
  };
  for (const auto& c : cases) {
    JsonValue v;
    EXPECT_EQ(v.ParseFromJson(c.text.data(), c.text.size(), c.flags, true), c.expected) << c.name;
    // Every refused text leaves v null, because reset is true.
    if (c.expected != 0) {
      EXPECT_TRUE(v.IsNull()) << c.name;
    }
  }
  // A value at the bound is walked and copied like any other.
  const std::string deepest = Nested(255, R"({"a":)", R"({"end":7})", "}");
  JsonValue v;
  ASSERT_EQ(v.ParseFromJson(deepest.data(), deepest.size(), 2, true), 0);
  JsonValue walk = v;
  // Walks down 255 "a" members through fresh copies, so a copy is made at every depth before "end"
  // is read.
  for (int i = 0; i < 255; ++i) walk = JsonValue(walk)["a"];
  EXPECT_EQ(walk["end"].AsInteger(), 7);
}

// Every byte up to length counts: a NUL before, inside or after the object makes the text
// malformed (1), while trailing space, CR, LF and tab are accepted.
TEST(JsonValueTest, TheWholeLengthIsParsedANulIncluded) {
  const struct {
    std::string text;
    int expected;
  } cases[] = {
      {std::string(R"({"code":0})") + '\0' + "garbage", 1},
      {std::string(R"({"code":0})") + '\0', 1},
      {std::string(R"({"code":"a)") + '\0' + R"(b"})", 1},
      {std::string(1, '\0') + R"({"code":0})", 1},
      {std::string(R"({"code":0} )") + "\r\n\t", 0},
      {std::string(R"({"code":0} x)"), 1},
  };
  for (const auto& c : cases) {
    JsonValue v;
    EXPECT_EQ(v.ParseFromJson(c.text.data(), c.text.size(), 2, true), c.expected) << c.text.size();
  }
}

TEST(JsonValueTest, AccessorsAnswerByTypeAndDefaultOtherwise) {
  const std::string text =
      R"({"code":0,"s":"x","b":true,"big":9223372036854775807,"neg":-5,"f":1.5,"n":null,
          "target":{"url":"u"},"list":[1,{"md5":"m"},"z"]})";
  JsonValue root;
  ASSERT_EQ(root.ParseFromJson(text.data(), text.size(), 2, true), 0);
  EXPECT_TRUE(root.IsObject());
  EXPECT_TRUE(root.Contain("code"));
  EXPECT_FALSE(root.Contain("missing"));
  EXPECT_TRUE(root["code"].IsInteger());
  EXPECT_EQ(root["code"].AsInteger(), 0);
  // 9223372036854775807 is INT64_MAX and still parses as an integer.
  EXPECT_EQ(root["big"].AsInteger(), INT64_MAX);
  EXPECT_EQ(root["neg"].AsInteger(), -5);
  EXPECT_FALSE(root["f"].IsInteger());
  // 1.5 is not an integer, so AsInteger answers 0 rather than truncating; AsString on an integer
  // likewise answers "".
  EXPECT_EQ(root["f"].AsInteger(), 0);
  EXPECT_TRUE(root["s"].IsString());
  EXPECT_EQ(root["s"].AsString(), "x");
  EXPECT_FALSE(root["code"].IsString());
  EXPECT_EQ(root["code"].AsString(), "");
  EXPECT_TRUE(root["b"].IsBoolean());
  EXPECT_TRUE(root["b"].AsBoolean());
  EXPECT_TRUE(root["n"].IsNull());
  EXPECT_TRUE(root["missing"].IsNull());
  EXPECT_EQ(root["target"]["url"].AsString(), "u");
  EXPECT_TRUE(root["list"].IsArray());
  EXPECT_EQ(root["list"].Size(), 3u);
  EXPECT_EQ(root["list"][0].AsInteger(), 1);
  // An unsigned index reaches the same element as a signed one.
  EXPECT_EQ(root["list"][1u]["md5"].AsString(), "m");
  // Indexes past the end and negative indexes both give null.
  EXPECT_TRUE(root["list"][3].IsNull());
  EXPECT_TRUE(root["list"][-1].IsNull());
  EXPECT_TRUE(root["s"]["x"].IsNull());  // member of a non-object
  EXPECT_FALSE(root["s"].Contain("x"));
  EXPECT_EQ(root["s"].Size(), 0u);
}

TEST(JsonValueTest, BuildsObjectsAndArraysAndPrintsIndentedText) {
  JsonValue decorators;
  JsonValue item;
  // SetJsonObject on a null value turns it into an object, and AddaJsonObject turns a null list
  // into an array.
  EXPECT_TRUE(item.SetJsonObject("package-type", "outlook"));
  EXPECT_TRUE(item.SetJsonObject("channel", std::string("0300000000")));
  EXPECT_TRUE(item.SetJsonObject("decorators", decorators));
  JsonValue list;
  EXPECT_TRUE(list.AddaJsonObject(item));
  EXPECT_FALSE(item.AddaJsonObject(JsonValue(1)));    // an object is not an array
  EXPECT_FALSE(list.SetJsonObject("k", JsonValue()));  // an array is not an object
  EXPECT_EQ(JsonValue().ToStyledString(), "null");

  const std::string styled = list.ToStyledString();
  EXPECT_NE(styled.find('\n'), std::string::npos);
  JsonValue back;
  ASSERT_EQ(back.ParseFromJson(styled.data(), styled.size(), 2, true), 0);
  EXPECT_EQ(back.Size(), 1u);
  EXPECT_EQ(back[0]["package-type"].AsString(), "outlook");
  // The null member set from decorators is printed and parsed back as null.
  EXPECT_TRUE(back[0]["decorators"].IsNull());

  JsonValue intl;
  intl.AddaJsonObject("intl");
  EXPECT_EQ(intl[0].AsString(), "intl");
  // Text that is not UTF-8 prints, replaced, instead of failing.
  JsonValue bad(std::string("a\xff"));
  // The byte 0xff is printed as U+FFFD, the UTF-8 replacement character EF BF BD.
  EXPECT_NE(bad.ToStyledString().find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(VariantTest, HoldsTypedValuesAndConvertsOnRequest) {
  EXPECT_TRUE(Variant().IsNull());
  EXPECT_EQ(Variant().ToString(), "");
  EXPECT_TRUE(Variant(true).AsBoolean());
  EXPECT_EQ(Variant(true).ToString(), "true");
  EXPECT_EQ(Variant(int32_t{-7}).AsInt32(), -7);
  EXPECT_EQ(Variant(int32_t{-7}).ToString(), "-7");
  // 1 << 40 does not fit in 32 bits, and the value keeps the Int64 type it was built with.
  EXPECT_EQ(Variant(int64_t{1} << 40).GetType(), Variant::kTypeInt64);
  EXPECT_EQ(Variant(uint64_t{18446744073709551615ull}).ToString(), "18446744073709551615");
  EXPECT_EQ(Variant("text").AsStr(), "text");
  EXPECT_EQ(Variant(static_cast<const char*>(nullptr)).AsStr(), "");
  // AsStr does not convert: a number answers "", and AsBoolean of the text "true" is false, while
  // a non-zero integer is true.
  EXPECT_EQ(Variant(int32_t{5}).AsStr(), "");  // not text
  EXPECT_FALSE(Variant("true").AsBoolean());
  EXPECT_TRUE(Variant(int32_t{2}).AsBoolean());
  // Constructing from a type tag gives an empty value of that type.
  EXPECT_TRUE(Variant(Variant::kTypeMap).IsMap());
  EXPECT_EQ(Variant(Variant::kTypeString).AsStr(), "");
  EXPECT_TRUE(Variant(Variant::kTypeBool).IsBool());
}

TEST(VariantTest, MapAccessWithDefaultsAndCopiesThatDoNotShare) {
  Variant payload;
  // Set on a null Variant makes it a map; the non-const operator[] inserts the key.
  EXPECT_TRUE(payload.Set("trust_type", int32_t{1}));
  EXPECT_TRUE(payload.Set("err_code", int64_t{-3}));
  EXPECT_TRUE(payload.Set("subscriber_token", uint64_t{0xFFFFFFFFFFFFull}));
  EXPECT_TRUE(payload.Set("url", "https://x"));
  payload["visible"] = true;
  EXPECT_TRUE(payload.IsMap());
  EXPECT_TRUE(payload.Has("url"));
  EXPECT_FALSE(payload.Has("nope"));
  EXPECT_EQ(payload.GetInt32("trust_type"), 1);
  EXPECT_EQ(payload.GetInt32("err_code", 9), -3);
  EXPECT_EQ(payload.GetInt32("missing", 9), 9);
  // A key holding another type answers the default, just as a missing key does.
  EXPECT_EQ(payload.GetInt32("url", 9), 9);
  EXPECT_EQ(payload.GetUint64("subscriber_token"), 0xFFFFFFFFFFFFull);
  EXPECT_EQ(payload.GetString("url"), "https://x");
  EXPECT_EQ(payload.GetString("trust_type", "d"), "d");
  EXPECT_STREQ(payload.GetCStr("url"), "https://x");
  EXPECT_STREQ(payload.GetCStr("missing"), "");
  EXPECT_TRUE(payload["visible"].AsBoolean());
  const Variant& as_const = payload;
  // The const operator[] answers null for a missing key without inserting it.
  EXPECT_TRUE(as_const["missing"].IsNull());
  EXPECT_FALSE(payload.Has("missing"));  // const lookup adds nothing

  // The copy does not share storage: changing its url leaves the original's unchanged.
  Variant copy = payload;
  copy.Set("url", "changed");
  EXPECT_EQ(payload.GetString("url"), "https://x");
  EXPECT_EQ(copy.GetString("url"), "changed");

  Variant text("plain");
  EXPECT_FALSE(text.Set("k", int32_t{1}));
  // Assigning through operator[] on a non-map is silently dropped.
  text["k"] = int32_t{1};  // not a map: nothing stored
  EXPECT_EQ(text.AsStr(), "plain");
  EXPECT_FALSE(text.Has("k"));

  Variant nested;
  nested["inner"]["flag"] = false;
  nested.Set("q", "a\"b");
  // Nested maps are created on demand, and ToString emits compact JSON with the quote escaped.
  EXPECT_EQ(nested.ToString(), R"({"inner":{"flag":false},"q":"a\"b"})");
}

}  // namespace
