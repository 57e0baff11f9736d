// The platform package file: good, missing and damaged packages.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "parlane_test/temp_dir.h"
#include "plinth.h"

namespace {

// Writes package files into a temp folder that has a "res" subfolder. TearDown runs the exit hook
// so no loaded package carries over into the next test.
class PlinthPackage : public ::testing::Test {
 protected:
  // Creates "res" so that "res=res" resolves in the good packages.
  void SetUp() override { ::mkdir((dir_ + "/res").c_str(), 0700); }
  void TearDown() override { Util::Misc::OnExitCoreCenter(); }
  // Binary mode writes "\r\n" and NUL bytes exactly as given. The full path is returned for Load.
  std::string Write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    return dir_ + "/" + name;
  }
  // Loads the package through its Windows path, as the program hands it over.
  int Load(const std::string& native) {
    // Widens each byte on its own and turns "/" into "\\", so "/tmp/d/ferrule.tpc" becomes
    // "\\tmp\\d\\ferrule.tpc".
    std::wstring w(native.begin(), native.end());
    for (auto& c : w) {
      if (c == L'/') c = L'\\';
    }
    CVLBSTR path(w.c_str());
    return Util::CoreCenter::InitPlatform(path);
  }
  // temp_ is declared before dir_ and so is initialised first, which dir_'s initialiser depends
  // on.
  const parlane_test::TempDir temp_;
  const std::string dir_ = temp_.path();
};

TEST_F(PlinthPackage, GoodPackagesNameTheResourceFolder) {
  ::mkdir((dir_ + "/other").c_str(), 0700);
  // The second case adds a byte-order mark, a comment, a blank line, CRLF endings, spaces around
  // keys and values, a relative "res" path with backslashes and a trailing separator, and an
  // unknown key. It still resolves to the same folder.
  struct Case {
    std::string content;
    std::string want_dir;
  } cases[] = {
      {"format=1\nres=res\n", dir_ + "/res"},
      {"\xEF\xBB\xBF# comment\r\n\r\n  format = 1 \r\n res = .\\res\\ \r\nfuture=ignored\r\n", dir_ + "/res"},
      {"format=1\nres=" + dir_ + "/other", dir_ + "/other"},  // absolute, no final newline
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Load(Write("ferrule.tpc", c.content)), Util::CoreCenter::kPackageLoaded) << c.content;
    EXPECT_EQ(Util::CoreCenter::GetResourceDir(), c.want_dir) << c.content;
    // With a package loaded, the file system and key-value config both initialise and return 0.
    EXPECT_EQ(Util::Boot::InitPlatformFileSystem(), 0);
    EXPECT_EQ(Util::Boot::InitPlatformKvConfig(), 0);
  }
  Util::Misc::OnExitCoreCenter();  // the exit hook unloads the package
  EXPECT_EQ(Util::CoreCenter::GetResourceDir(), "");
}

TEST_F(PlinthPackage, BadPackagesFailClearlyAndLeaveNothingLoaded) {
  // Every malformed file is "damaged": empty, a key missing, format 2, a repeated key, a line with
  // no "=", an empty key or value. The 19-byte case keeps a NUL and two control bytes after the
  // value, and one case is 70000 bytes of "#". Only a well-formed package whose folder does not
  // exist gives ResourcesMissing instead.
  struct Case {
    std::string content;
    int want;
  } cases[] = {
      {"", Util::CoreCenter::kPackageDamaged},
      {"format=1\n", Util::CoreCenter::kPackageDamaged},
      {"res=res\n", Util::CoreCenter::kPackageDamaged},
      {"format=2\nres=res\n", Util::CoreCenter::kPackageDamaged},
      {"format=1\nres=res\nres=other\n", Util::CoreCenter::kPackageDamaged},
      {"format=1\nres\n", Util::CoreCenter::kPackageDamaged},
      {"format=1\n=res\n", Util::CoreCenter::kPackageDamaged},
      {"format=1\nres=\n", Util::CoreCenter::kPackageDamaged},
      {std::string("format=1\nres=res\0\x01\x02", 19), Util::CoreCenter::kPackageDamaged},
      {std::string(70000, '#'), Util::CoreCenter::kPackageDamaged},
      {"format=1\nres=nowhere\n", Util::CoreCenter::kPackageResourcesMissing},
  };
  for (const auto& c : cases) {
    // A good package is loaded first, so each case also shows that a failed load leaves no earlier
    // package loaded.
    Load(Write("good.tpc", "format=1\nres=res\n"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Load(Write("ferrule.tpc", c.content)), c.want) << c.content.substr(0, 40);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Every failure writes to stderr, and the message names the package file.
    EXPECT_NE(err.find("ferrule.tpc"), std::string::npos) << err;
    EXPECT_EQ(Util::CoreCenter::GetResourceDir(), "") << c.content.substr(0, 40);
    EXPECT_EQ(Util::Boot::InitPlatformFileSystem(), Util::Boot::kPackageNotLoaded);
  }
}

TEST_F(PlinthPackage, MissingOrUnreadableFiles) {
  ::testing::internal::CaptureStderr();
  // A missing file and a file in a missing folder both give NotFound. A folder given as the
  // package gives Unreadable, and a null path gives InvalidArgument.
  EXPECT_EQ(Load(dir_ + "/none.tpc"), Util::CoreCenter::kPackageNotFound);
  EXPECT_EQ(Load(dir_ + "/no/none.tpc"), Util::CoreCenter::kPackageNotFound);
  EXPECT_EQ(Load(dir_ + "/res"), Util::CoreCenter::kPackageUnreadable);  // a folder
  EXPECT_EQ(Util::CoreCenter::InitPlatform(nullptr), Util::CoreCenter::kPackageInvalidArgument);
  if (::geteuid() != 0) {  // root reads everything
    const std::string locked = Write("locked.tpc", "format=1\nres=res\n");
    ::chmod(locked.c_str(), 0);
    EXPECT_EQ(Load(locked), Util::CoreCenter::kPackageUnreadable);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The stderr message quotes the package path, followed by "not loaded: file not found".
  EXPECT_NE(err.find("none.tpc\" not loaded: file not found"), std::string::npos) << err;
}

}  // namespace
