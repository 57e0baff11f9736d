// The shared test helpers: what a temporary folder removes and what it leaves
// alone, and environment variables put back as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "parlane_test/hex.h"
#include "parlane_test/scoped_env.h"
#include "parlane_test/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using parlane_test::ScopedEnv;
using parlane_test::TempDir;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(TempDir, RemovesReadOnlyFoldersInsideAndLeavesLinkedFoldersOutsideAsTheyWere) {
  TempDir outside;
  const std::string kept = outside.File("kept");
  ASSERT_EQ(::mkdir(kept.c_str(), 0500), 0);  // read-only, reached through a link below

  std::string removed;
  std::string not_read_only;  // why the read-only part could not be shown
  {
    auto dir = std::make_unique<TempDir>();
    removed = dir->path();
    fs::create_directories(dir->File("a/b"));
    ASSERT_TRUE(parlane_test::WriteFile(dir->File("a/b/file"), "x"));
    fs::create_directory_symlink(kept, dir->File("a/link"));
    const bool protected_b = parlane_test::MakeFolderReadOnly(dir->File("a/b"));
    const bool protected_a = parlane_test::MakeFolderReadOnly(dir->File("a"));
    if (!protected_a || !protected_b) {
      // Taking away the write permission never fails its owner; only root's
      // immutable flag may be missing.
      ASSERT_EQ(::geteuid(), 0u) << "MakeFolderReadOnly failed for the folder's owner";
      not_read_only =
          "running as root where the file system (or the process) has no immutable flag: no folder here is "
          "read-only for root, so the removal of read-only folders is not shown";
    } else {
      // Read-only for whoever runs the test, root included: nothing new gets in.
      EXPECT_FALSE(parlane_test::WriteFile(dir->File("a/b/new"), "y"));
      EXPECT_FALSE(parlane_test::WriteFile(dir->File("a/new"), "y"));
      EXPECT_FALSE(fs::exists(dir->File("a/b/new")));
    }
    EXPECT_EQ(parlane_test::ReadFile(dir->File("a/b/file")), "x");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(removed)));
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_EQ(ModeOf(kept), 0500u);
  if (!not_read_only.empty()) GTEST_SKIP() << not_read_only;
}

TEST(TempDir, FolderThatCannotBeMadeThrows) {
  TempDir dir;
  ScopedEnv tmpdir("TMPDIR", dir.File("missing"));
  EXPECT_THROW(TempDir(), std::runtime_error);
}

TEST(ScopedEnv, PutsBackTheValueOrTheAbsence) {
  ::unsetenv("PARLANE_SUPPORT_TEST");
  {
    ScopedEnv set("PARLANE_SUPPORT_TEST", "one");
    EXPECT_STREQ(std::getenv("PARLANE_SUPPORT_TEST"), "one");
    {
      ScopedEnv removed("PARLANE_SUPPORT_TEST", nullptr);
      EXPECT_EQ(std::getenv("PARLANE_SUPPORT_TEST"), nullptr);
    }
    EXPECT_STREQ(std::getenv("PARLANE_SUPPORT_TEST"), "one");
  }
  EXPECT_EQ(std::getenv("PARLANE_SUPPORT_TEST"), nullptr);
}

TEST(HexText, BytesAndTextBothWays) {
  const std::string bytes("\x0A\x00\xFF\x7f", 4);
  EXPECT_EQ(parlane_test::Hex(bytes), "0A 00 FF 7F");
  EXPECT_EQ(parlane_test::LowerHex(bytes), "0a00ff7f");
  EXPECT_EQ(parlane_test::Hex(""), "");
  EXPECT_EQ(parlane_test::Bytes("0A 00\n  ff7F"), bytes);
  EXPECT_EQ(parlane_test::Bytes(""), "");
  // A slip in an expected value is an error, never a different byte.
  for (const char* bad : {"0A 0", "0G", "0 A", "0A,00", "0x0A"}) {
    EXPECT_THROW(parlane_test::Bytes(bad), std::invalid_argument) << bad;
  }
}

TEST(HexText, Md5DigestsOfKnownTexts) {
  // The test values of the MD5 definition (RFC 1321).
  EXPECT_EQ(parlane_test::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(parlane_test::Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(HexText, GuidTexts) {
  struct Case {
    const char* text;
    bool guid;
  };
  const Case cases[] = {
      {"0123ABCD-4567-89EF-0123-456789ABCDEF", true},
      {"0123abcd-4567-89ef-0123-456789abcdef", false},  // lower case
      {"0123ABCD-4567-89EF-0123-456789ABCDE", false},   // one digit short
      {"0123ABCD-4567-89EF-0123-456789ABCDEF0", false},
      {"0123ABCD+4567-89EF-0123-456789ABCDEF", false},
      {"0123ABCD-4567-89EF-0123456789ABCDEF-", false},  // dash out of place
      {"0123ABCG-4567-89EF-0123-456789ABCDEF", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parlane_test::IsGuidText(c.text), c.guid) << c.text;
}

}  // namespace
