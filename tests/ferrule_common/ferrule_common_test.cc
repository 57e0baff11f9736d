/*
 * Tests the shared helpers: file MD5 digests written as upper-case hex wide strings, digest
 * comparison that ignores letter case, UTF-8 and wide conversion, and child-folder path building
 * with its log line. Each file test writes into its own temporary folder and passes paths through
 * Wide, so non-ASCII names and Windows-form separators reach the same files. The path test
 * installs a log interceptor and changes PARLANE_LOG_LEVEL, so it unsets the variable and tears
 * the logger down before it ends.
 */
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "addin_helper_common.h"
#include "base/log/log.h"
#include "parlane_test/hex.h"
#include "parlane_test/temp_dir.h"

namespace {

std::wstring Wide(const std::string& s) { return Utf8ToWide(s); }

// Upper-cases the reference helper's hex so it matches FileMd5Hex, whose output is upper case, as
// the fixed literals show.
std::wstring UpperMd5(const std::string& data) {
  std::string hex = parlane_test::Md5Hex(data);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Wide(hex);
}

TEST(FileMd5Test, DigestsWholeFilesAsUpperCaseHex) {
  parlane_test::TempDir temp;
  std::string large(5 * 1024 * 1024 + 123, '\0');  // several read chunks and a partial one
  // The fixed seed gives the same content, and so the same digest, on every run.
  std::mt19937 rng(7);
  for (char& c : large) c = static_cast<char>(rng());
  const struct {
    const char* name;
    std::string content;
    std::wstring expected;
  } cases[] = {
      {"empty.exe", "", L"D41D8CD98F00B204E9800998ECF8427E"},
      {"abc.exe", "abc", L"900150983CD24FB0D6963F7D28E17F72"},
      {"large.bin", large, UpperMd5(large)},
      {"Größe €.exe", "x", UpperMd5("x")},
  };
  // The last case has a name with non-ASCII characters, which must survive the wide conversion on
  // the way to the file system.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(parlane_test::WriteFile(temp.File(c.name), c.content));
    // Starts with a different value so the check proves the digest is written, not left as it was.
    std::wstring md5 = L"stale";
    ASSERT_TRUE(FileMd5Hex(Wide(temp.File(c.name)).c_str(), md5));
    EXPECT_EQ(md5, c.expected);
  }
  // A Windows-form path reaches the same file.
  std::wstring md5;
  std::string windows_path = temp.File("abc.exe");
  // Turns each slash into a backslash; FileMd5Hex must still open the file.
  for (char& ch : windows_path) ch = ch == '/' ? '\\' : ch;
  ASSERT_TRUE(FileMd5Hex(Wide(windows_path).c_str(), md5));
  EXPECT_EQ(md5, L"900150983CD24FB0D6963F7D28E17F72");
}

TEST(FileMd5Test, UnreadableFilesGiveFalseAndLeaveTheDigestAlone) {
  parlane_test::TempDir temp;
  // A folder named like a program, so the path opens but nothing can be read from it.
  ASSERT_EQ(mkdir(temp.File("folder.exe").c_str(), 0755), 0);
  const std::wstring paths[] = {
      L"",
      Wide(temp.File("missing.exe")),
      Wide(temp.File("folder.exe")),  // opens, but every read fails
      L"/proc/self/mem",              // opens, the first read fails
  };
  for (const auto& path : paths) {
    // The marker shows that a failure does not touch the output.
    std::wstring md5 = L"untouched";
    EXPECT_FALSE(FileMd5Hex(path.c_str(), md5)) << WideToUtf8(path);
    EXPECT_EQ(md5, L"untouched");
  }
  std::wstring md5 = L"untouched";
  EXPECT_FALSE(FileMd5Hex(nullptr, md5));
  EXPECT_EQ(md5, L"untouched");
}

TEST(FileMd5Test, EqualityIgnoresLetterCaseOnly) {
  parlane_test::TempDir temp;
  ASSERT_TRUE(parlane_test::WriteFile(temp.File("pkg.exe"), "abc"));
  const std::wstring path = Wide(temp.File("pkg.exe"));
  const struct {
    std::wstring expected;
    bool equal;
  } cases[] = {
      {L"900150983cd24fb0d6963f7d28e17f72", true},
      {L"900150983CD24FB0D6963F7D28E17F72", true},
      {L"900150983Cd24fB0d6963F7D28E17F72", true},
      {L"900150983cd24fb0d6963f7d28e17f7", false},
      {L"900150983cd24fb0d6963f7d28e17f72 ", false},
      {L" 900150983cd24fb0d6963f7d28e17f72", false},
      {L"d41d8cd98f00b204e9800998ecf8427e", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsFileMd5Equal(path, c.expected), c.equal) << c.expected.size();
  // A missing file is unequal even to the digest the empty file gave above, in lower case.
  EXPECT_FALSE(IsFileMd5Equal(Wide(temp.File("missing.exe")), L"d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(ConversionTest, WideKeepsInnerNulsUtf8StopsAtThem) {
  EXPECT_EQ(WideToUtf8(L""), "");
  EXPECT_EQ(Utf8ToWide(""), L"");
  EXPECT_EQ(WideToUtf8(L"Gr\u00fc\u00dfe \u20ac\U0001D11E"), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E");
  EXPECT_EQ(Utf8ToWide("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\xF0\x9D\x84\x9E"), L"Gr\u00fc\u00dfe \u20ac\U0001D11E");
  const std::wstring wide_with_nul(L"ab\0cd", 5);
  EXPECT_EQ(WideToUtf8(wide_with_nul), std::string("ab\0cd", 5));
  // Utf8ToWide stops at the first NUL, so a leading NUL gives the empty text, while WideToUtf8
  // keeps all 5 characters.
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(Utf8ToWide(std::string("\0cd", 3)), L"");
}

TEST(PathTest, ChildDirPathsEndInASeparator) {
  const struct {
    const char* parent;
    const char* child;
    const char* expected;
  } cases[] = {
      {"C:\\Data", "Logs", "C:\\Data\\Logs\\"},
      {"C:\\Data\\", "Logs\\", "C:\\Data\\Logs\\"},
      {"C:/Data/", "Logs", "C:/Data/Logs\\"},
      {"C:\\Data", "Global/", "C:\\Data\\Global/"},
      {"a\\b", "c\\d", "a\\b\\c\\d\\"},
  };
  // Per the cases, a backslash is added after the child unless it already ends in a separator, and
  // one is put between the parts only when the parent lacks one.
  for (const auto& c : cases) EXPECT_EQ(upgrade_helper::MakeChildDirPath(c.parent, c.child), c.expected);
  EXPECT_EQ(EnsureTrailingSeparator(""), "");
  EXPECT_EQ(EnsureTrailingSeparator("x/"), "x/");
  EXPECT_EQ(EnsureTrailingSeparator("x"), "x\\");
}

TEST(PathTest, EmptyPartsGiveAnEmptyPathAndOneLevelOneLine) {
  std::vector<std::string> lines;
  base::log::AddLogProcessInterceptorFunction([&](const base::log::LogInfo& info, std::string& text) {
    lines.push_back(std::to_string(info.level) + " " + info.function + " " + text);
    return true;
  });
  // Unset so the default level applies, at which these level-1 lines are written.
  unsetenv("PARLANE_LOG_LEVEL");
  EXPECT_EQ(upgrade_helper::MakeChildDirPath("", "Logs"), "");
  EXPECT_EQ(upgrade_helper::MakeChildDirPath("C:\\Data", ""), "");
  EXPECT_EQ(lines, (std::vector<std::string>{"1 upgrade_helper::MakeChildDirPath parent_dir or path is empty!",
                                             "1 upgrade_helper::MakeChildDirPath parent_dir or path is empty!"}));
  setenv("PARLANE_LOG_LEVEL", "0", 1);  // below the line's level: no line, same answer
  EXPECT_EQ(upgrade_helper::MakeChildDirPath("", ""), "");
  EXPECT_EQ(lines.size(), 2u);
  unsetenv("PARLANE_LOG_LEVEL");
  // Runs last because the interceptor holds the local vector by reference.
  base::log::UnitializeLogger();
}

}  // namespace
