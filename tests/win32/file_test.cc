// Files and folders, the environment (PATH in both forms) and modules.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "temp_dir.h"
#include "win32_native.h"

namespace {

// Each case opens one name with one disposition and checks success, the last error and the file's
// content afterwards. The cases share one folder and run in order: "old" keeps its ten bytes
// through the earlier cases until CREATE_ALWAYS truncates it, so reordering the table changes what
// later rows must expect.
TEST(FileCalls, CreateDispositionsAndErrors) {
  TempDir dir;
  ASSERT_TRUE(parlane_test::WriteFile(dir / "old", "0123456789"));
  struct Case {
    const char* name;
    DWORD disposition;
    bool succeeds;
    DWORD last_error;
    const char* content_after;  // of the file, or null when it must not exist
  } cases[] = {
      {"old", CREATE_NEW, false, ERROR_FILE_EXISTS, "0123456789"},
      {"new1", CREATE_NEW, true, ERROR_SUCCESS, ""},
      {"old", OPEN_EXISTING, true, ERROR_SUCCESS, "0123456789"},
      {"none", OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
      {"no_dir/x", OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr},
      {"old", OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "0123456789"},
      {"new2", OPEN_ALWAYS, true, ERROR_SUCCESS, ""},
      {"old", CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, ""},  // truncated
      {"none2", TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const auto& c : cases) {
    // A sentinel last error, so a call that forgot to set it fails the check; the successful rows
    // expect ERROR_SUCCESS, which means even success must overwrite it.
    SetLastError(12345);
    HANDLE h = CreateFileW(dir.Win(c.name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           c.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.succeeds) << c.name << " " << c.disposition;
    EXPECT_EQ(GetLastError(), c.last_error) << c.name << " " << c.disposition;
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.content_after) {
      EXPECT_EQ(parlane_test::ReadFile(dir / c.name), c.content_after) << c.name;
    } else {
      // A non-zero access() result means the failed open left no file behind under that name.
      EXPECT_NE(::access((dir / c.name).c_str(), F_OK), 0) << c.name;
    }
  }
}

TEST(FileCalls, ReadWriteSeekSizeThroughWindowsPaths) {
  TempDir dir;
  HANDLE h = CreateFileW(dir.Win("f.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string data(100000, '\0');
  // i * 7 cut to a char repeats only every 256 bytes, so a read from a wrong offset gives
  // different bytes than the expected tail.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
  EXPECT_EQ(n, data.size());
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));  // closed handles are refused, not reused
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  h = CreateFileW(dir.Win("f.bin").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 100000);
  // Preset to 7 so the check proves GetFileSize wrote the high word; a 100000-byte file has 0
  // there.
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 100000u);
  EXPECT_EQ(high, 0u);
  // Ten bytes back from the end of a 100000-byte file: 100000 - 10 = 99990, the new position that
  // is returned.
  EXPECT_EQ(SetFilePointer(h, -10, nullptr, FILE_END), 99990u);
  char tail[64];
  ASSERT_TRUE(ReadFile(h, tail, sizeof tail, &n, nullptr));
  EXPECT_EQ(n, 10u);  // short read at the end of the file
  EXPECT_EQ(std::string(tail, 10), data.substr(99990));
  // At the end of the file a read still succeeds, reporting 0 bytes rather than an error.
  ASSERT_TRUE(ReadFile(h, tail, sizeof tail, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));  // opened for reading only
  CloseHandle(h);

  // Folders need backup semantics to be opened.
  EXPECT_EQ(CreateFileW(dir.Win().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Opening a folder without FILE_FLAG_BACKUP_SEMANTICS is expected to fail with access denied.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(FileCalls, FoldersMovesDeletesAttributes) {
  TempDir dir;
  EXPECT_TRUE(CreateDirectoryW(dir.Win("a").c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(dir.Win("a").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The parent "x" does not exist and is not created, so the call fails with path not found.
  EXPECT_FALSE(CreateDirectoryW(dir.Win("x\\y").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // Exactly the directory bit, no other attribute bits set.
  EXPECT_EQ(GetFileAttributesW(dir.Win("a").c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  // The helper writes through native '/' paths while the calls under test use the '\' form of the
  // same files.
  ASSERT_TRUE(parlane_test::WriteFile(dir / "a/one", "1"));
  ASSERT_TRUE(parlane_test::WriteFile(dir / "a/two", "22"));
  // Plain MoveFileW fails on an existing target and leaves its content ("22") untouched.
  EXPECT_FALSE(MoveFileW(dir.Win("a\\one").c_str(), dir.Win("a\\two").c_str()));  // never replaces
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(parlane_test::ReadFile(dir / "a/two"), "22");
  EXPECT_TRUE(MoveFileExW(dir.Win("a\\one").c_str(), dir.Win("a\\two").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(parlane_test::ReadFile(dir / "a/two"), "1");
  EXPECT_TRUE(MoveFileW(dir.Win("a\\two").c_str(), dir.Win("a\\three").c_str()));

  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(dir.Win("a\\three").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // A real modification time counted in 100 ns steps has a non-zero high word.
  EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);

  EXPECT_TRUE(DeleteFileW(dir.Win("a\\three").c_str()));
  EXPECT_FALSE(DeleteFileW(dir.Win("a\\three").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(GetFileAttributesExW(dir.Win("a\\three").c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(GetFileAttributesW(dir.Win("nothing").c_str()), INVALID_FILE_ATTRIBUTES);
  // Succeeds only because the deletes above left the folder empty.
  EXPECT_TRUE(RemoveDirectoryW(dir.Win("a").c_str()));
}

TEST(FileCalls, FullPathNameIsAbsoluteCanonicalWindowsForm) {
  TempDir dir;
  const std::string cwd = std::filesystem::current_path().string();
  // The relative path is resolved against the current folder, which is restored right after the
  // call so a failing check does not leave it changed.
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  wchar_t buf[MAX_PATH];
  LPWSTR part = nullptr;
  // Traced: "x\..\y\.\z.txt" drops x with "..", drops ".", and gives y\z.txt under the folder;
  // part points at its last component.
  const DWORD n = GetFullPathNameW(L"x\\..\\y\\.\\z.txt", MAX_PATH, buf, &part);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  EXPECT_EQ(std::wstring(buf, n), dir.Win("y\\z.txt"));
  ASSERT_NE(part, nullptr);
  EXPECT_STREQ(part, L"z.txt");
  // "\a\b" is four characters; with the NUL it needs 5, more than the 3 given, so 5 is returned.
  EXPECT_EQ(GetFullPathNameW(L"\\a\\b", 3, buf, nullptr), 5u);  // too small: needed size with the NUL
}

TEST(EnvironmentCalls, ValuesAndPathInBothForms) {
  // Restores PATH when the test ends, whatever the checks below change.
  ScopedEnv keep_path("PATH", "/usr/bin:/bin");
  wchar_t buf[256];
  EXPECT_EQ(GetEnvironmentVariableW(L"PARLANE_W32_TEST", buf, 256), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
  ASSERT_TRUE(SetEnvironmentVariableW(L"PARLANE_W32_TEST", L"v\u00E9"));
  EXPECT_STREQ(::getenv("PARLANE_W32_TEST"), "v\xC3\xA9");
  // The wide value has two characters: a 2-character buffer cannot hold them and the NUL, so 3 is
  // returned; with 3 the call copies and returns the length 2.
  EXPECT_EQ(GetEnvironmentVariableW(L"PARLANE_W32_TEST", buf, 2), 3u);  // needed size with the NUL
  EXPECT_EQ(GetEnvironmentVariableW(L"PARLANE_W32_TEST", buf, 3), 2u);
  ASSERT_TRUE(SetEnvironmentVariableW(L"PARLANE_W32_TEST", nullptr));
  EXPECT_EQ(::getenv("PARLANE_W32_TEST"), nullptr);

  // PATH: the Windows side sees a Windows list, started programs a POSIX one.
  ASSERT_EQ(GetEnvironmentVariableW(L"PATH", buf, 256), 13u);
  EXPECT_STREQ(buf, L"\\usr\\bin;\\bin");
  // A quoted entry with a blank and an empty entry between ";;": the POSIX form drops the quotes
  // and the empty entry.
  const wchar_t* value = L"\"\\opt\\with blank\";\\usr\\bin;;\\bin";
  ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", value));
  EXPECT_STREQ(::getenv("PATH"), "/opt/with blank:/usr/bin:/bin");
  ASSERT_GT(GetEnvironmentVariableW(L"PATH", buf, 256), 0u);
  // While the POSIX value stays as written, the stored Windows text comes back verbatim, quotes
  // and empty entry included.
  EXPECT_STREQ(buf, value);  // read back as stored
  ::setenv("PATH", "/changed", 1);  // changed behind our back: translated again
  GetEnvironmentVariableW(L"PATH", buf, 256);
  EXPECT_STREQ(buf, L"\\changed");
}

TEST(ModuleCalls, ProgramAndLoadedLibraries) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  char exe[4096];
  // readlink does not add a NUL, so the returned length bounds the name.
  const ssize_t len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(len, 0);
  EXPECT_EQ(std::wstring(buf, n), win32::WindowsPathFromNative(std::string(exe, static_cast<size_t>(len))));
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buf, MAX_PATH), n);
  // A 4-character buffer gets 3 characters and the NUL; the return value equals the buffer size.
  EXPECT_EQ(GetModuleFileNameW(nullptr, buf, 4), 4u);  // truncated and terminated
  EXPECT_EQ(buf[3], L'\0');

  // The module is found under a Windows-style name although its file is a shared library.
  HMODULE win32_module = GetModuleHandleW(L"Win32.DLL");
  ASSERT_NE(win32_module, nullptr);
  ASSERT_GT(GetModuleFileNameW(win32_module, buf, MAX_PATH), 0u);
  EXPECT_NE(std::wstring(buf).find(L"libwin32.so"), std::wstring::npos);
  EXPECT_NE(GetProcAddress(win32_module, "CoCreateGuid"), nullptr);
  EXPECT_EQ(GetProcAddress(win32_module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"Mscoree.dll"), nullptr);
  EXPECT_EQ(LoadLibraryW(L"NoSuchLibrary.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
