// Code-page conversions: UTF-8 and Windows-1252 against wide text.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The first call, with no buffer, returns the needed size and the second call fills it. The '#'
// fill would show any unit left unwritten, and "<fail>" lets a table expect failure as a plain
// string.
std::wstring ToWide(UINT cp, const std::string& in, int length, DWORD flags = 0) {
  const int n = MultiByteToWideChar(cp, flags, in.data(), length, nullptr, 0);
  if (n == 0) return L"<fail>";
  std::wstring out(static_cast<size_t>(n), L'#');
  EXPECT_EQ(n, MultiByteToWideChar(cp, flags, in.data(), length, out.data(), n));
  return out;
}

// This works the same way as ToWide in the other direction. With length -1 the NUL is converted
// too and counted in the result.
std::string ToNarrow(UINT cp, const std::wstring& in, int length, DWORD flags = 0) {
  const int n = WideCharToMultiByte(cp, flags, in.data(), length, nullptr, 0, nullptr, nullptr);
  if (n == 0) return "<fail>";
  std::string out(static_cast<size_t>(n), '#');
  EXPECT_EQ(n, WideCharToMultiByte(cp, flags, in.data(), length, out.data(), n, nullptr, nullptr));
  return out;
}

// An explicit length converts exactly that many bytes, NULs included, while -1 ends at the first
// NUL, so "abc\0def" gives 7 units with length 7 and 4 units with length -1.
TEST(Conversion, Utf8ToWideTable) {
  using namespace std::string_literals;
  struct Case {
    std::string in;
    int length;  // -1: up to and including the NUL
    std::wstring want;
    DWORD flags;
  } cases[] = {
      {"abc\0def"s, 7, L"abc\0def"s, 0},                    // NUL inside kept with an explicit length
      {"abc\0def"s, -1, L"abc\0"s, 0},                      // -1 stops at the NUL and counts it
      {"h\xC3\xA9llo \xE2\x82\xAC"s, 10, L"h\u00E9llo \u20AC", 0},
      {"\xF0\x9F\x98\x80"s, 4, L"\U0001F600", 0},           // outside the BMP: one unit here
      {"a\xFFz"s, 3, L"a\uFFFDz", 0},                        // invalid byte replaced
      {"\xC0\xAF"s, 2, L"\uFFFD\uFFFD", 0},                  // overlong form is invalid
      {"a\xFFz"s, 3, L"<fail>", MB_ERR_INVALID_CHARS},       // ... or refused when asked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToWide(CP_UTF8, c.in, c.length, c.flags), c.want) << "input length " << c.length;
  }
  // Clearing the error first ensures the code checked next comes from this call.
  SetLastError(0);
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), GetLastError());
}

TEST(Conversion, WideToUtf8Table) {
  using namespace std::string_literals;
  struct Case {
    std::wstring in;
    int length;
    std::string want;
  } cases[] = {
      {L"abc\0def"s, 7, "abc\0def"s},
      {L"abc\0def"s, -1, "abc\0"s},
      {L"\u00E9\u20AC\U0001F600"s, 3, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s},
      {std::wstring(1, static_cast<wchar_t>(0xD800)), 1, "\xEF\xBF\xBD"s},  // lone surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(ToNarrow(CP_UTF8, c.in, c.length), c.want);
}

TEST(Conversion, BufferAndArgumentErrors) {
  wchar_t small[2];
  SetLastError(0);
  // Three characters do not fit in two slots, so nothing is returned and the error names the
  // buffer.
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 3, small, 2));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // A length of 0 is rejected as a bad parameter rather than converting nothing; the error changes
  // from the previous call's, so the check tells them apart.
  EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abc", 0, nullptr, 0));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  BOOL used = FALSE;
  EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, L"a", 1, nullptr, 0, nullptr, &used));  // UTF-8 has no default
  EXPECT_EQ(0, MultiByteToWideChar(12345, 0, "a", 1, nullptr, 0));
}

// CP_ACP is expected to behave as Windows-1252 here, so the test depends on the system's ANSI code
// page.
TEST(Conversion, Windows1252) {
  // Byte 0x81, which has no character of its own, comes through as U+0081.
  EXPECT_EQ(ToWide(CP_ACP, "\x80\xE9\x81", 3), L"\u20AC\u00E9\u0081");
  char out[8] = {};
  BOOL used = FALSE;
  const std::wstring in = L"\u20AC\u00E9\u4E2D";
  // A character with no single-byte form becomes the default '?' and sets the used flag, yet it
  // still counts toward the 3 bytes returned.
  ASSERT_EQ(3, WideCharToMultiByte(CP_ACP, 0, in.data(), 3, out, 8, nullptr, &used));
  EXPECT_EQ(std::string(out, 3), "\x80\xE9?");
  EXPECT_TRUE(used);
}

TEST(Conversion, Lengths) {
  // A null pointer gives length 0 instead of failing.
  EXPECT_EQ(0, lstrlenW(nullptr));
  EXPECT_EQ(3, lstrlenW(L"a\u00E9\U0001F600"));
}

}  // namespace
