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
  {
    auto dir = std::make_unique<TempDir>();
    removed = dir->path();
    fs::create_directories(dir->File("a/b"));
    ASSERT_TRUE(parlane_test::WriteFile(dir->File("a/b/file"), "x"));
    fs::create_directory_symlink(kept, dir->File("a/link"));
    // As root this takes the immutable flag, which not every file system has.
    const bool protected_b = parlane_test::MakeFolderReadOnly(dir->File("a/b"));
    const bool protected_a = parlane_test::MakeFolderReadOnly(dir->File("a"));
    EXPECT_TRUE((protected_a && protected_b) || ::geteuid() == 0);
    EXPECT_EQ(parlane_test::ReadFile(dir->File("a/b/file")), "x");
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(removed)));
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_EQ(ModeOf(kept), 0500u);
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

}  // namespace
