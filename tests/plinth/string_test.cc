// The string classes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "plinth.h"

namespace {

TEST(VLStringW, BuildCompareAndFormat) {
  CVLStringW s(L"platform");
  s = s + L"res:app\\logo\\logo_vertical_35.png";
  EXPECT_STREQ(s, L"platformres:app\\logo\\logo_vertical_35.png");
  // "platform" has 8 characters and the appended path has 33, so the length is 41.
  EXPECT_EQ(s.GetLength(), 41);
  EXPECT_FALSE(s.IsEmpty());
  EXPECT_TRUE(CVLStringW(nullptr).IsEmpty());
  EXPECT_TRUE(CVLStringW(L"a") < CVLStringW(L"b"));
  // Adding 8 skips "platform". The source lies inside the buffer being replaced, and the next
  // check shows it was read intact.
  s = static_cast<const wchar_t*>(s) + 8;  // assigning a part of itself
  EXPECT_STREQ(s, L"res:app\\logo\\logo_vertical_35.png");

  struct Case {
    const wchar_t* want;
    CVLStringW got;
  };
  auto fmt = [](const wchar_t* f, auto... args) {
    CVLStringW r;
    r.Format(f, args...);
    return r;
  };
  // In this wide Format, %S takes narrow text and %ls takes wide text; %3d pads 7 to "  7", and
  // %08X pads 0xABCD to 0000ABCD.
  const Case cases[] = {
      {L"wide text: 42", fmt(L"%s: %d", L"wide text", 42)},  // %s takes wide text, as on Windows
      {L"narrow \u00E9", fmt(L"%S %ls", "narrow", L"\u00E9")},
      {L"[  7][x][%]", fmt(L"[%3d][%c][%%]", 7, L'x')},
      {L"0000ABCD", fmt(L"%08X", 0xABCDu)},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.got, c.want);
  // The length check shows that Format keeps all 5000 characters rather than cutting them short.
  const std::wstring long_text(5000, L'z');
  EXPECT_EQ(fmt(L"%s", long_text.c_str()).GetLength(), 5000);
}

TEST(VLStringW, BstrCopies) {
  CVLStringW s(L"name");
  BSTR owned_by_string = s.GetBSTR();
  EXPECT_EQ(SysStringLen(owned_by_string), 4u);
  EXPECT_EQ(s.GetBSTR(), owned_by_string);  // stable while unchanged
  s += L"2";
  EXPECT_STREQ(s.GetBSTR(), L"name2");
  // Unlike GetBSTR, AllocSysString hands the caller a separate string, which the caller releases
  // with SysFreeString.
  BSTR mine = s.AllocSysString();
  EXPECT_STREQ(mine, L"name2");
  SysFreeString(mine);
}

TEST(VLStringA, FormatAndOrderAsMapKey) {
  CVLStringA key;
  key.Format("%.8X%s", 0x1A2Bu, "click");
  EXPECT_STREQ(key, "00001A2Bclick");
  // The map orders its keys with CVLStringA's operator<, so a prefix such as "a" sorts before
  // "ab".
  std::map<CVLStringA, int> handlers;
  handlers[CVLStringA("b")] = 2;
  handlers[CVLStringA("a")] = 1;
  handlers[CVLStringA("ab")] = 3;
  std::string order;
  for (const auto& [k, v] : handlers) order += k.GetString() + std::string(",");
  EXPECT_EQ(order, "a,ab,b,");
  CVLStringA big;
  big.Format("%s", std::string(10000, 'q').c_str());
  EXPECT_EQ(big.GetLength(), 10000);
}

TEST(VLBSTR, OwnsOneString) {
  CVLBSTR a(CVLStringW(L"child\0name"));  // stops at the NUL of the literal
  EXPECT_EQ(a.Length(), 5u);
  // With an explicit length of 3, the embedded NUL is kept.
  CVLBSTR embedded(L"x\0y", 3);
  EXPECT_EQ(embedded.Length(), 3u);
  CVLBSTR copy(embedded);
  EXPECT_NE(static_cast<BSTR>(copy), static_cast<BSTR>(embedded));
  EXPECT_EQ(std::wstring(copy, copy.Length()), std::wstring(L"x\0y", 3));
  CVLBSTR moved(std::move(copy));
  EXPECT_TRUE(copy.IsNull());
  a = moved;
  EXPECT_EQ(a.Length(), 3u);
  // Read as a C string, the text ends at its embedded NUL, which leaves only "x".
  a = static_cast<const wchar_t*>(a);  // self-assignment from its own text
  EXPECT_STREQ(a, L"x");
  BSTR* slot = &a;  // an out parameter: the old text is freed first
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(L"filled");
  EXPECT_STREQ(a, L"filled");
  // Detach hands the BSTR to the caller and leaves a null behind.
  BSTR detached = a.Detach();
  EXPECT_TRUE(a.IsNull());
  SysFreeString(detached);
  EXPECT_TRUE(CVLBSTR(static_cast<const wchar_t*>(nullptr)).IsNull());
}

}  // namespace
