// The command line as Windows builds it, observed in a started process.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern char** environ;

namespace {

// Runs CMDLINE_PROBE with args as argv and returns what it writes to standard output, "<pipe>" if
// no pipe can be made, or "<failed>" if the spawn fails or the child exits non-zero.
std::string CommandLineOf(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return "<pipe>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child writes into the pipe and closes the read end it inherited.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, CMDLINE_PROBE, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "<failed>";
}

// The probe prints the command line built from its arguments: blanks, tabs or empty text force
// quotes, inner quotes get a backslash, and backslashes are doubled only before a closing quote.
TEST(CommandLine, BuiltFromArgumentsWithWindowsQuoting) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"ferrule", "3.20.0"}, "ferrule 3.20.0"},
      {{"ferrule"}, "ferrule"},
      {{"/dir with blank/ferrule", "3.20.0", "x"}, "\"/dir with blank/ferrule\" 3.20.0 x"},
      {{"p", ""}, "p \"\""},
      {{"p", "tab\there"}, "p \"tab\there\""},
      {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"p", "C:\\dir\\"}, "p C:\\dir\\"},                  // no blank: backslashes as they are
      {{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},      // doubled before the closing quote
      {{"p", "\xC3\xA9t\xC3\xA9"}, "p \xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineOf(c.args), c.want);
}

}  // namespace

#include <windows.h>

#include <atomic>
#include <thread>

#include "temp_dir.h"

namespace {

// Debug text reaches standard error only when PARLANE_DEBUG_OUTPUT is set; a null string adds
// nothing.
TEST(DebugOutput, StandardErrorOnlyWhenAskedFor) {
  {
    ScopedEnv off("PARLANE_DEBUG_OUTPUT", nullptr);
    ::testing::internal::CaptureStderr();
    OutputDebugStringA("hidden\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  ScopedEnv on("PARLANE_DEBUG_OUTPUT", "1");
  ::testing::internal::CaptureStderr();
  OutputDebugStringA("shown\n");
  OutputDebugStringA(nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "shown\n");
}

TEST(CriticalSection, RecursiveForItsOwnerExclusiveForOthers) {
  CRITICAL_SECTION cs;
  ASSERT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EnterCriticalSection(&cs);
  // The owning thread may enter again; each entry needs its own leave, hence the two leaves below.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner enters again
  std::atomic<int> other{-1};
  // Another thread cannot enter while the owner holds it.
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(other.load(), FALSE);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_EQ(other.load(), TRUE);
  DeleteCriticalSection(&cs);
}

}  // namespace
