// PathAppendW, shell folders and starting files with ShellExecuteW.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace {

// ".." removes one component, a trailing file name included. Traced: "C:\a" + "b\..\..\c" joins to
// C:\a\b\..\..\c; the first ".." drops b, the second drops a, leaving C:\c.
TEST(PathAppend, JoinsAndResolvesDots) {
  struct Case {
    const wchar_t* path;
    const wchar_t* more;
    const wchar_t* want;
  } cases[] = {
      {L"C:\\a\\b\\ferrule.exe", L"..\\", L"C:\\a\\b\\"},  // drops the file name, keeps the folder
      {L"C:\\a\\b\\", L"ferrule.tpc", L"C:\\a\\b\\ferrule.tpc"},
      {L"\\work\\bin\\ferrule", L"..\\", L"\\work\\bin\\"},
      {L"/work/bin/ferrule", L"..\\", L"/work/bin/"},     // native separators count as well
      {L"C:\\Users\\u\\AppData", L"\\Varlen\\Parlane\\", L"C:\\Users\\u\\AppData\\Varlen\\Parlane\\"},
      {L"C:\\a", L"b\\..\\..\\c", L"C:\\c"},
      {L"C:\\", L"..\\..\\x", L"C:\\x"},                   // never above the root
      {L"C:\\a\\.\\b", L".", L"C:\\a\\b"},
      {L"C:\\a\\b", L"..", L"C:\\a"},
      {L"rel", L"..\\..\\x", L"..\\x"},                    // a relative path keeps what it cannot drop
      {L"", L"x\\y", L"x\\y"},
      {L"C:\\a", L"", L"C:\\a"},
  };
  for (const auto& c : cases) {
    wchar_t buf[MAX_PATH];
    std::wcscpy(buf, c.path);
    EXPECT_TRUE(PathAppendW(buf, c.more)) << c.path << " + " << c.more;
    EXPECT_STREQ(buf, c.want) << c.path << " + " << c.more;
  }
}

TEST(PathAppend, RefusesWhatDoesNotFit) {
  wchar_t buf[MAX_PATH];
  const std::wstring long_part(200, L'x');
  std::wcscpy(buf, (L"C:\\" + long_part).c_str());
  // "C:\" plus 200 characters is 203; another 200 and a separator make 404, over MAX_PATH, so the
  // append is refused.
  EXPECT_FALSE(PathAppendW(buf, long_part.c_str()));
  EXPECT_EQ(std::wstring(buf), L"C:\\" + long_part);  // unchanged
  EXPECT_FALSE(PathAppendW(nullptr, L"x"));
  char narrow[MAX_PATH] = "C:\\a\\b.exe";
  // The narrow form follows the same rules: ".." drops the file name b.exe, then c is added.
  EXPECT_TRUE(PathAppendA(narrow, "..\\c"));
  EXPECT_STREQ(narrow, "C:\\a\\c");
}

TEST(PathQueries, DirectoryAndExistence) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  // The directory attribute bit is returned, not TRUE.
  EXPECT_EQ(PathIsDirectoryW(dir.Win().c_str()), static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_FALSE(PathIsDirectoryW(dir.Win("file").c_str()));
  EXPECT_FALSE(PathIsDirectoryW(dir.Win("none").c_str()));
  EXPECT_TRUE(PathFileExistsW(dir.Win("file").c_str()));
  EXPECT_FALSE(PathFileExistsW(dir.Win("none").c_str()));
}

// The folder comes from APPDATA, else XDG_DATA_HOME, else .local/share under HOME; an empty
// APPDATA falls through. With CSIDL_FLAG_CREATE the folder must exist afterwards, even the nested
// one under HOME.
TEST(ShellFolders, AppDataMapping) {
  TempDir dir;
  ::mkdir((dir / "appdata").c_str(), 0700);
  ::mkdir((dir / "xdg").c_str(), 0700);
  struct Case {
    const char* appdata;
    const char* xdg;
    const char* home;
    std::string want;  // native form
  } cases[] = {
      {"appdata", "xdg", "home", dir / "appdata"},
      {nullptr, "xdg", "home", dir / "xdg"},
      {"", "xdg", "home", dir / "xdg"},  // empty counts as unset
      {nullptr, nullptr, "home", dir / "home/.local/share"},
  };
  for (const auto& c : cases) {
    // Null unsets the variable, "" sets it empty, any other name becomes a folder inside the
    // temporary one.
    ScopedEnv a("APPDATA", c.appdata ? (c.appdata[0] ? (dir / c.appdata).c_str() : "") : nullptr);
    ScopedEnv x("XDG_DATA_HOME", c.xdg ? (dir / c.xdg).c_str() : nullptr);
    ScopedEnv h("HOME", (dir / c.home).c_str());
    wchar_t path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    std::wstring want(c.want.begin(), c.want.end());
    for (auto& ch : want) {
      if (ch == L'/') ch = L'\\';
    }
    EXPECT_EQ(std::wstring(path), want);
    struct stat st;
    EXPECT_EQ(::stat(c.want.c_str(), &st), 0) << "created: " << c.want;
  }
}

TEST(ShellFolders, MissingFolderAndUnknownFolder) {
  TempDir dir;
  ScopedEnv a("APPDATA", (dir / "not/yet").c_str());
  wchar_t path[MAX_PATH];
  char narrow[MAX_PATH];
  // Without the create flag a missing folder yields E_FAIL from the wide call and S_FALSE from the
  // narrow one, yet the path is still filled in.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, path), E_FAIL);
  EXPECT_EQ(std::wstring(path), dir.Win("not\\yet"));  // named all the same
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, narrow), S_FALSE);
  EXPECT_NE(::access((dir / "not").c_str(), F_OK), 0);  // nothing created without the flag
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, narrow), S_OK);
  EXPECT_EQ(::access((dir / "not/yet").c_str(), F_OK), 0);
  // Only CSIDL_APPDATA is served; another folder id gets E_INVALIDARG.
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0005 /* documents */, nullptr, 0, path), E_INVALIDARG);
}

// Polls up to 500 times at 10 ms, about 5 seconds. The scripts write a temporary file and rename
// it, and a trailing newline marks a complete write.
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = parlane_test::ReadFile(path);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<timeout>";
}

TEST(ShellExecute, StartsTheFileWithArgumentsSplitAtBlanks) {
  TempDir dir;
  ::mkdir((dir / "work").c_str(), 0700);
  const std::string script = dir / "installer.exe";
  // Opened without O_CLOEXEC; the script prints " leaked" if this descriptor is open in the
  // started program, and the expected output has no such word.
  const int inheritable = ::open((dir / "open.txt").c_str(), O_WRONLY | O_CREAT, 0600);  // no O_CLOEXEC
  ASSERT_GE(inheritable, 3);
  std::ofstream(script) << "#!/bin/sh\n"
                        << "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; "
                        << "test -e /proc/$$/fd/" << inheritable << " && printf ' leaked'; "
                        << "printf ' %s\\n' \"$(pwd)\"; } > "
                        << dir / "out.tmp" << " && mv " << dir / "out.tmp" << " " << dir / "out" << "\n";
  ::chmod(script.c_str(), 0600);  // not executable yet

  HINSTANCE r = ShellExecuteW(nullptr, L"open", dir.Win("installer.exe").c_str(),
                              L"/install_scene=1  /InstallType=0 /AppVersion=3.20.0", dir.Win("work").c_str(), SW_SHOW);
  // A value above 32 means the start succeeded.
  EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
  // The double blank yields no empty argument, and the program runs in the given working folder.
  EXPECT_EQ(WaitForFile(dir / "out"), "[/install_scene=1][/InstallType=0][/AppVersion=3.20.0] " + (dir / "work") + "\n");
  ::close(inheritable);
  struct stat st;
  ASSERT_EQ(::stat(script.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
}

// The parameter text is split as a Windows program splits its command line;
// the expected arguments are those of the published parsing rules and their
// examples.
TEST(ShellExecute, SplitsParametersAsAWindowsProgramSplitsItsCommandLine) {
  TempDir dir;
  const std::string script = dir / "record.exe";
  std::ofstream(script) << "#!/bin/sh\n"
                        << "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf '\\n'; } > "
                        << dir / "out.tmp" << " && mv " << dir / "out.tmp" << " " << dir / "out" << "\n";
  const struct {
    const wchar_t* parameters;
    const char* arguments;
  } cases[] = {
      {L"\"abc\" d e", "[abc][d][e]"},
      {L"a\\\\b d\"e f\"g h", "[a\\\\b][de fg][h]"},
      {L"a\\\\\\\"b c d", "[a\\\"b][c][d]"},
      {L"a\\\\\\\\\"b c\" d e", "[a\\\\b c][d][e]"},
      {L"a\"b\"\" c d", "[ab\" c d]"},
      {L"\"/AppVersion=3.20 /InstallType=9\"", "[/AppVersion=3.20 /InstallType=9]"},
      {L" \t x\t\"\" y ", "[x][][y]"},
      {L"C:\\dir\\ \"C:\\my dir\\\\\"", "[C:\\dir\\][C:\\my dir\\]"},
      {L"\"unclosed quote", "[unclosed quote]"},
      {L"", ""},
  };
  for (const auto& c : cases) {
    ::unlink((dir / "out").c_str());
    HINSTANCE r = ShellExecuteW(nullptr, L"open", dir.Win("record.exe").c_str(), c.parameters, nullptr, SW_SHOW);
    EXPECT_GT(reinterpret_cast<INT_PTR>(r), 32);
    EXPECT_EQ(WaitForFile(dir / "out"), std::string(c.arguments) + "\n") << c.arguments;
  }
}

// Failures: missing file, missing folder, a file or folder that is no program, and a verb with no
// handler, each returning its code of at most 32.
TEST(ShellExecute, FailuresAreAtMost32) {
  TempDir dir;
  std::ofstream(dir / "data.exe") << "not a program at all";
  struct Case {
    const wchar_t* verb;
    std::wstring file;
    INT_PTR want;
  } cases[] = {
      {L"open", dir.Win("missing.exe"), SE_ERR_FNF},
      {L"open", dir.Win("no\\missing.exe"), SE_ERR_PNF},
      {L"open", dir.Win("data.exe"), ERROR_BAD_FORMAT},
      {L"open", dir.Win(), ERROR_BAD_FORMAT},  // a folder
      {L"print", dir.Win("data.exe"), SE_ERR_NOASSOC},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, c.verb, c.file.c_str(), L"", nullptr, SW_SHOW)), c.want)
        << c.verb << " " << c.file;
  }
}

TEST(CommonControls, AcceptsInitialisation) {
  // The size field is 8, two DWORDs; a null pointer is refused.
  INITCOMMONCONTROLSEX init{8, 0xFF};
  EXPECT_TRUE(InitCommonControlsEx(&init));
  EXPECT_FALSE(InitCommonControlsEx(nullptr));
}

}  // namespace
