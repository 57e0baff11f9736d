// wWinMain and PlatformBoot: boot order, exit sequence, exit codes, PATH,
// command-line tokens and the platform package beside the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <ole2.h>

#include "ferrule.h"
#include "kv/kv.h"
#include "parlane_test/temp_dir.h"
#include "win32_native.h"

extern char** environ;

// Fault injection: this program's CoInitialize replaces the platform's for
// ferrule's code linked into it; it forwards unless a refusal is asked for.
static HRESULT g_co_initialize_refusal = S_OK;
extern "C" HRESULT CoInitialize(LPVOID reserved) {
  if (g_co_initialize_refusal != S_OK) {
    win32::TraceCall("CoInitialize");
    return g_co_initialize_refusal;
  }
  using Fn = HRESULT (*)(LPVOID);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "CoInitialize"));
  return real(reserved);
}

namespace {

std::string ProgramDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

std::wstring Windows(const std::string& native) { return win32::WindowsPathFromNative(native); }

// ------------------------------------------------------------- scenarios

int g_trace_fd = -1;

void Record(std::string_view call, std::string_view argument) {
  std::string line(call);
  if (!argument.empty()) line += " " + std::string(argument);
  line += "\n";
  if (::write(g_trace_fd, line.data(), line.size()) < 0) std::abort();
}

void Note(const std::string& line) { Record(line, {}); }

// Runs a whole start-up in a child process (wWinMain's state is process-wide)
// and answers the calls it made, one line each, then "exit CODE" and any notes
// the scenario adds after the run.
std::vector<std::string> RunScenario(const std::function<void()>& before, const std::function<void()>& after) {
  int fds[2];
  if (::pipe(fds) != 0) return {"<pipe>"};
  // The run behind the boot is the real one: keep its files in a folder of
  // the test, its update check off the network (nothing listens on port 1)
  // and its windows off the terminal.
  const parlane_test::TempDir appdata;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    g_trace_fd = fds[1];
    ::setenv("APPDATA", appdata.path().c_str(), 1);
    ::setenv("PARLANE_NET_CONNECT_TO", FERRULE_UPDATE_HOST_FOR_TEST ":443:127.0.0.1:1", 1);
    ::setenv("KV_SCRIPT", "", 1);
    ::setenv("TALLY_COLLECTOR", "127.0.0.1:1", 1);
    if (before) before();
    win32::SetCallObserver(&Record);
    const int code = wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), SW_SHOWNORMAL);
    win32::SetCallObserver(nullptr);
    Note("exit " + std::to_string(code));
    if (after) after();
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) lines.push_back("<child crashed>");
  return lines;
}

// Call names only (the first word of each line).
std::vector<std::string> Names(const std::vector<std::string>& lines) {
  std::vector<std::string> names;
  for (const auto& l : lines) names.push_back(l.substr(0, l.find(' ')));
  return names;
}

const std::vector<std::string> kBoot = {
    "Util::Misc::SetMainAndLogicThreadId",  "OleInitialize",
    "SetEnvironmentVariableW",              "InitCommonControlsEx",
    "Util::Com::CreateObjectFromDllFile",   "Util::CoreCenter::InitPlatform",
    "Util::Boot::InitPlatformFileSystem",   "Util::Boot::InitPlatformI18NConfig",
    "Util::Boot::InitPlatformCoreConfig",   "Util::Boot::InitPlatformKvConfig",
};
const std::vector<std::string> kExit = {
    "Util::Misc::OnExitCoreCenter", "Util::Misc::OnExitWinMain", "Util::Misc::OnUninitCom",
    "IVLCore::Shutdown",            "OleUninitialize",           "Util::Misc::ClearDeadQueue",
};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// After the run: is COM fully down on the thread, is the core released, is
// the UI framework's factory ours?
void NoteState() {
  IVLCore* core = nullptr;
  Util::Core::GetPlatformCore(&core);
  Note(std::string("core ") + (core ? "alive" : "released"));
  Note(std::string("factory ") + (Util::Kv::GetCustomObjectFactory() == &KvCustomObjectFactory ? "ours" : "other"));
  Note("multithreaded-com " + std::to_string(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
}

TEST(BootSequence, OrderExitSequenceAndExitCodes) {
  const std::string ok = std::to_string(S_OK), again = std::to_string(S_FALSE),
                    changed = std::to_string(RPC_E_CHANGED_MODE);
  struct Case {
    const char* name;
    std::function<void()> before;
    std::vector<std::string> calls;
    std::string exit_code;
    std::string multithreaded_com_after;  // S_OK: COM was fully down again
  } cases[] = {
      {"normal run; CoInitialize answers S_FALSE after OLE and is balanced", nullptr,
       Concat({kBoot, {"CoInitialize", "CoUninitialize"}, kExit}), "0", ok},
      {"module initialisation failed", [] { ATL::CAtlBaseModule::m_bInitFailed = true; }, Concat({kBoot, kExit}),
       "-1", ok},
      {"COM refused", [] { g_co_initialize_refusal = E_OUTOFMEMORY; }, Concat({kBoot, {"CoInitialize"}, kExit}),
       std::to_string(E_OUTOFMEMORY), ok},
      {"COM in the other mode, no managed runtime",
       [] { CoInitializeEx(nullptr, COINIT_MULTITHREADED); },
       Concat({kBoot, {"CoInitialize"}, kExit}), changed, again},
      {"COM in the other mode, managed runtime loaded",
       [] {
         CoInitializeEx(nullptr, COINIT_MULTITHREADED);
         if (!::dlopen(MSCOREE_STUB, RTLD_NOW)) std::abort();
       },
       Concat({kBoot, {"CoInitialize"}, kExit}), "0", again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = RunScenario(c.before, NoteState);
    auto names = Names(lines);
    const auto tail = std::vector<std::string>(names.end() - std::min<size_t>(names.size(), 4), names.end());
    ASSERT_GE(lines.size(), 4u);
    names.resize(names.size() - 4);
    EXPECT_EQ(names, c.calls);
    EXPECT_EQ(lines[lines.size() - 4], "exit " + c.exit_code);
    EXPECT_EQ(lines[lines.size() - 3], "core released");
    EXPECT_EQ(lines[lines.size() - 2], "factory ours");
    // The exit sequence leaves COM as it found it: fully down, or still in
    // the caller's multithreaded apartment (then S_FALSE).
    EXPECT_EQ(lines.back(), "multithreaded-com " + c.multithreaded_com_after);
  }
}

TEST(BootSequence, StepArguments) {
  auto lines = RunScenario([] { Note("thread " + std::to_string(GetCurrentThreadId())); }, nullptr);
  ASSERT_GE(lines.size(), 7u);
  const std::string thread = lines[0].substr(lines[0].find(' ') + 1);
  EXPECT_EQ(lines[1], "Util::Misc::SetMainAndLogicThreadId " + thread);  // the main thread
  EXPECT_EQ(lines[3], "SetEnvironmentVariableW PATH");
  EXPECT_EQ(lines[5], "Util::Com::CreateObjectFromDllFile Plinth.dll");
  // The package file is looked up in the program's own folder.
  EXPECT_EQ(lines[6], "Util::CoreCenter::InitPlatform " + ProgramDir() + "/ferrule.tpc");
}

// ------------------------------------------------------------------ steps

class PathStep : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = ::getenv("PATH");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) {
      ::setenv("PATH", old_.c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  static std::wstring WindowsPath() {
    DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(L"PATH", value.data(), n);
    value.resize(n);
    return value;
  }
  bool had_ = false;
  std::string old_;
};

TEST_F(PathStep, ProgramFolderComesFirst) {
  std::string long_path;
  for (int i = 0; long_path.size() <= 5000; ++i) long_path += "/opt/tool" + std::to_string(i) + "/bin:";
  long_path += "/bin";
  struct Case {
    const char* name;
    const char* old_native;  // null: no PATH at all
  } cases[] = {
      {"no PATH", nullptr},
      {"short PATH", "/usr/bin:/bin"},
      {"PATH longer than 2047 characters is kept whole", long_path.c_str()},
  };
  const std::string dir = ProgramDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.old_native) {
      ::setenv("PATH", c.old_native, 1);
    } else {
      ::unsetenv("PATH");
    }
    const std::wstring old_windows = c.old_native ? WindowsPath() : L"";
    PlatformBoot::PrependProgramDirToPath();
    EXPECT_EQ(WindowsPath(), L"\"" + Windows(dir) + L"\";" + old_windows);
    // Programs started from here search the same folders in the same order.
    EXPECT_EQ(std::string(::getenv("PATH")), c.old_native ? dir + ":" + c.old_native : dir);
  }
}

TEST(CommandLineToken, SecondTokenIsTheVersion) {
  struct Case {
    const wchar_t* line;
    const wchar_t* want;
  } cases[] = {
      {L"C:\\app\\ferrule.exe 3.20.0", L"3.20.0"},
      {L"C:\\app\\ferrule.exe", L""},
      {L"ferrule 3.20.0 extra more", L"3.20.0"},
      {L"  ferrule \t 3.21.1  ", L"3.21.1"},
      // A program path with blanks arrives quoted: the quotes are honoured.
      {L"\"C:\\Program Files\\app\\ferrule.exe\" 3.20.0", L"3.20.0"},
      {L"\"/dir with blank/ferrule\"", L""},
      {L"", L""},
      {nullptr, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SecondCommandLineToken(c.line), c.want) << (c.line ? c.line : L"(null)");
  }
}

TEST(PackageStep, LooksBesideTheProgram) {
  static std::vector<std::string>* seen;
  std::vector<std::string> calls;
  seen = &calls;
  win32::SetCallObserver([](std::string_view call, std::string_view arg) {
    seen->push_back(std::string(call) + " " + std::string(arg));
  });
  ::testing::internal::CaptureStderr();
  PlatformBoot::InitPlatformPackage(L"other.tpc");
  ::testing::internal::GetCapturedStderr();
  win32::SetCallObserver(nullptr);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], "Util::CoreCenter::InitPlatform " + ProgramDir() + "/other.tpc");
}

TEST(ObjectFactory, CreatesThroughThePlatformCore) {
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  void* out = nullptr;
  EXPECT_EQ(KvCustomObjectFactory(CLSID_VLCore, IID_IVLCore, &out), 0);  // no core yet
  IVLCore* core = nullptr;
  ASSERT_EQ(Util::Com::CreateObjectFromDllFile(L"Plinth.dll", CLSID_VLCore, IID_IVLCore,
                                               reinterpret_cast<void**>(&core), nullptr),
            S_OK);
  EXPECT_EQ(KvCustomObjectFactory(CLSID_VLCore, IID_IUnknown, &out), 1);
  EXPECT_EQ(out, static_cast<void*>(core));
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(KvCustomObjectFactory(other, IID_IUnknown, &out), 0);
  core->Shutdown();
  EXPECT_EQ(core->Release(), 0u);  // the factory kept no reference
}

#ifdef FERRULE_PROGRAM
TEST(FerruleProgram, StartsBootsAndEndsWithZeroWritingNothingOutsideAppData) {
  namespace fs = std::filesystem;
  const parlane_test::TempDir temp;
  const fs::path root = temp.path();
  for (const char* d : {"home", "cwd", "appdata"}) fs::create_directory(root / d);
  const std::string out = (root / "stderr").string();

  std::vector<std::string> env_store = {"HOME=" + (root / "home").string(), "APPDATA=" + (root / "appdata").string(),
                                        "PATH=/usr/bin:/bin",
                                        // No update service listens there: the check fails at once and
                                        // the script closes the view that says so.
                                        "PARLANE_NET_CONNECT_TO=" FERRULE_UPDATE_HOST_FOR_TEST ":443:127.0.0.1:1",
                                        "KV_SCRIPT=CheckUpdateError:confirmBtn,UpdateAlreadyNew:iSeeBtn",
                                        "TALLY_COLLECTOR=127.0.0.1:1"};
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = FERRULE_PROGRAM, version = "3.20.0";
  char* argv[] = {program.data(), version.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, (root / "cwd").c_str());
  posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string err = parlane_test::ReadFile(out);
  EXPECT_EQ(err.find("not loaded"), std::string::npos) << err;  // ferrule.tpc found beside the program
  EXPECT_TRUE(fs::is_empty(root / "home"));
  EXPECT_TRUE(fs::is_empty(root / "cwd"));
}
#endif

}  // namespace
