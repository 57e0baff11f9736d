// ferrule's own pieces of the update road: the event facade, the download
// manager's result report and its main-thread delivery, the progress view,
// the package path and the quit flag's wake-up.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "addin_helper_common.h"
#include "addin_helper_statistics.h"
#include "base/log/log.h"
#include "base/threading/looper.h"
#include "ferrule.h"
#include "helper_update_manager.h"
#include "plinth.h"
#include "parlane_test/ferrule_run.h"
#include "parlane_test/temp_dir.h"
#include "quit_flag.h"
#include "upgrade_helper_wnd.h"

namespace {

namespace fs = std::filesystem;

// Every log record of the test program, kept instead of written.
class LogCapture {
 public:
  static LogCapture& Get() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture();
      base::log::AddLogProcessInterceptorFunction([c](const base::log::LogInfo& info, std::string& text) {
        std::lock_guard<std::mutex> lock(c->mu_);
        c->lines_.push_back(std::to_string(info.level) + "|" + info.function + "|" + text);
        return true;
      });
      return c;
    }();
    return *capture;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }
  // "LEVEL|FUNCTION|TEXT" lines.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  bool Has(const std::string& line) {
    for (const auto& l : Lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// Runs what was posted to this thread's queue, one message at a time, until
// `done` or the time-out.
template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    MSG msg;
    if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void PumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Whatever a case leaves behind (the SDK's store and log, the identifier
// cache, ferrule's log) lands in a folder of this process, never in the
// user's application-data folder.
class ProcessAppData : public ::testing::Environment {
 public:
  void SetUp() override { Apply(); }
  // Also after each case, which may have pointed these elsewhere.
  void Apply() {
    setenv("APPDATA", root_.File("appdata").c_str(), 1);
    setenv("PARLANE_SHM_NAMESPACE", ("ferrule_update_test_" + std::to_string(getpid())).c_str(), 1);
    setenv("TALLY_COLLECTOR", "127.0.0.1:1", 1);
  }

 private:
  parlane_test::TempDir root_;
};
ProcessAppData* const g_process_appdata =
    static_cast<ProcessAppData*>(::testing::AddGlobalTestEnvironment(new ProcessAppData));

class FerruleUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Get().Clear();
    ASSERT_TRUE(base::threading::LooperThread::InitializeLoopers("PLUpdateHelper"));
  }
  void TearDown() override {
    base::threading::LooperThread::UnInitializeLoopers();
    unsetenv("KV_TRACE");
    unsetenv("KV_SCRIPT");
    g_process_appdata->Apply();
  }

  // The shipped layouts as the platform package, and a trace of the windows.
  void LoadLayouts() {
    const std::string tpc = tmp_.File("test.tpc");
    ASSERT_TRUE(parlane_test::WriteFile(
        tpc, "format=1\nres=" + std::string(PARLANE_SOURCE_DIR) + "/app/Windows/src/ferrule/res\n"));
    CVLBSTR path(CVLStringW(std::wstring(tpc.begin(), tpc.end())));
    ASSERT_EQ(Util::CoreCenter::InitPlatform(path), Util::CoreCenter::kPackageLoaded);
    setenv("KV_TRACE", Trace().c_str(), 1);
    setenv("KV_SCRIPT", "", 1);  // no terminal presenter
  }
  std::string Trace() const { return tmp_.File("trace.txt"); }
  // A download whose real transfer fails: nothing listens at its address.
  DownloadRequestParams UnreachableRequest() const {
    DownloadRequestParams request;
    request.url = "https://127.0.0.1:1/addin.exe";
    request.md5 = "00000000000000000000000000000000";
    request.package_path = tmp_.File("package.exe");
    return request;
  }
  bool Traced(const std::string& line) const {
    for (const auto& l : parlane_test::ReadLines(Trace())) {
      if (l == line) return true;
    }
    return false;
  }

  parlane_test::TempDir tmp_;
};

// --- event facade ---------------------------------------------------------------

TEST(NumberToStringTest, DecimalTextPaddedWithZerosToTheWidth) {
  EXPECT_EQ(NumberToString(7, 0), "7");
  EXPECT_EQ(NumberToString(7, 3), "007");
  EXPECT_EQ(NumberToString(-5, 0), "-5");
  EXPECT_EQ(NumberToString(0, 0), "0");
  EXPECT_EQ(NumberToString(1234, 2), "1234");
  EXPECT_EQ(NumberToString(INT_MIN, 0), "-2147483648");
}

TEST_F(FerruleUpdateTest, EventLinesNameTheCodeAndTheFirstPropertyInKeyOrder) {
  upgrade_helper::EventReport("plain");
  upgrade_helper::EventReportWithProperties("none", {});
  upgrade_helper::EventReportWithProperties("many", {{"b", "2"}, {"a", "1"}});
  upgrade_helper::EventReportWithProperty("one", "k", "v");
  EXPECT_TRUE(LogCapture::Get().Has("6|upgrade_helper::EventReport|EventReport: plain"));
  EXPECT_TRUE(LogCapture::Get().Has("6|upgrade_helper::EventReportWithProperties|EventReport: none"));
  EXPECT_TRUE(LogCapture::Get().Has("6|upgrade_helper::EventReportWithProperties|EventReport: many,a : 1"));
  EXPECT_TRUE(LogCapture::Get().Has("6|upgrade_helper::EventReportWithProperty|EventReport: one,k : v"));
  // One line per event, nothing more.
  EXPECT_EQ(LogCapture::Get().Lines().size(), 4u);
}

TEST_F(FerruleUpdateTest, CommonParametersOfTheUpgradeHelper) {
  upgrade_helper::DefaultParams params;
  params.account_type = -1;
  params.is_overseas = true;
  params.platform = "Windows";
  params.app_main_version = "3.20.0";
  const auto common = upgrade_helper::CommonParams(params);
  EXPECT_EQ(common, (std::map<std::string, std::string>{{"source", "helper"},
                                                        {"app_uid", ""},
                                                        {"app_main_version", "3.20.0"},
                                                        {"outlook_plugin_version", ""},
                                                        {"parlane_platform", "Windows"},
                                                        {"os_ver", ""},
                                                        {"branch", ""},
                                                        {"language", ""},
                                                        {"is_overseas", "yes"},
                                                        {"plugin_uid", ""},
                                                        {"account_type", "-1"}}));

  // The reporting SDK starts for real: its files go to the case's own
  // application-data folder and its uploads (as everywhere in this program)
  // to a port where nothing listens.
  const std::string appdata = tmp_.File("appdata");
  fs::create_directories(appdata + "/Varlen/Parlane/Global/Logs");
  setenv("APPDATA", appdata.c_str(), 1);
  upgrade_helper::InitEventReport("ignored", "", "");
  upgrade_helper::StopEventReport();
  // These lines and no others: the parameters themselves are not logged.
  EXPECT_EQ(LogCapture::Get().Lines(),
            (std::vector<std::string>{
                "6|upgrade_helper::InitEventReport|init data report info includeing app_key,local storage directory "
                "and so on. app_key: 1417I4TDG9LB6AIJ",
                "6|upgrade_helper::InitEventReport|event reports go to the Tally analytics platform.",
                "6|upgrade_helper::SetDefaultParams|set data report default params including source,app_uid,and so on.",
            }));
}

// --- download result report -------------------------------------------------------

TEST_F(FerruleUpdateTest, ResultReportCarriesTheHintOrTheResultAndTheResultsDescription) {
  const struct {
    int hint;          // 0: none
    bool restarted;    // a later start clears the hint
    int result;
    const char* code;
    const char* description;
  } cases[] = {
      {0, false, 0, "0", "Downloaded"},  // result 0 without a path counts as a failure
      {0, false, 1, "1", "A local file at the given path already existed and was kept."},
      {0, false, 2, "2", "Failed to remove file "},
      {0, false, 3, "3", "Failed to prepare temporary file"},
      {0, false, 4, "4", "Creation http request failed"},
      {0, false, 5, "5", "verification download file failed, from HandleVerifyComplete"},
      {0, false, 6, "6", "Failed to write data"},
      {0, false, 7, "7", "Failed to close file"},
      {0, false, 8, "8", "downloaded with badstatuscode from OnResponse"},
      {0, false, 9, "9", "unknowned failed"},
      {0, false, -1, "-1", "unknowned failed"},
      {7, false, 6, "7", "Failed to write data"},
      {7, true, 6, "6", "Failed to write data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    LogCapture::Get().Clear();
    HelperUpdateManager manager;
    manager.SetTargetVersion("5.6.7");
    if (c.hint) manager.OnBadConnectionHint(nullptr, "https://h/p", "refused", c.hint);
    if (c.restarted) manager.OnDownloadStarted(nullptr);
    manager.OnDownloadComplete(nullptr, c.result, "");
    PumpPending();
    manager.EventResultReport();
    EXPECT_EQ(manager.result_props(), (std::map<std::string, std::string>{{"install_scene", "1"},
                                                                           {"install_type", "1"},
                                                                           {"target_version", "5.6.7"},
                                                                           {"update_type", "2"},
                                                                           {"is_remote_download", "1"},
                                                                           {"error_code", c.code},
                                                                           {"error_description", c.description}}));
    EXPECT_TRUE(LogCapture::Get().Has("3|HelperUpdateManager::OnDownloadComplete|* download addin failed, result: " +
                                      std::to_string(c.result)));
    if (c.hint) {
      EXPECT_TRUE(LogCapture::Get().Has("4|HelperUpdateManager::OnBadConnectionHint|* Bad connection, code: " +
                                        std::to_string(c.hint)));
    }
  }
}

// The version is one argument of the installer whatever it holds: quoted as
// Windows command lines are quoted where it needs to be, and split back into
// the same arguments by ShellExecuteW.
TEST_F(FerruleUpdateTest, InstallerParametersKeepTheVersionOneArgument) {
  const std::wstring fixed = L"/install_scene=1 /InstallType=0 /SourceType=helper ";
  const struct {
    const wchar_t* version;
    const wchar_t* last;  // the parameters' text after the fixed part
  } cases[] = {
      {L"3.20.0", L"/AppVersion=3.20.0"},
      {L"", L"/AppVersion="},
      {L"3.20\\", L"/AppVersion=3.20\\"},
      {L"3.20 /InstallType=9", L"\"/AppVersion=3.20 /InstallType=9\""},
      {L"3.20\t/x", L"\"/AppVersion=3.20\t/x\""},
      {L"a\"b", L"\"/AppVersion=a\\\"b\""},
      {L"a\\\" b", L"\"/AppVersion=a\\\\\\\" b\""},
      {L"C:\\my dir\\", L"\"/AppVersion=C:\\my dir\\\\\""},
  };
  const std::string script = tmp_.File("record.exe");
  const std::string out = tmp_.File("args.txt");
  ASSERT_TRUE(parlane_test::WriteFile(
      script, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + out + ".tmp' && mv '" + out +
                  ".tmp' '" + out + "'\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.version));
    const std::wstring parameters = HelperUpdateManager::InstallerParameters(c.version);
    EXPECT_EQ(parameters, fixed + c.last);

    fs::remove(out);
    ShellExecuteW(nullptr, L"open", Utf8ToWide(script).c_str(), parameters.c_str(), nullptr, SW_SHOW);
    ASSERT_TRUE(parlane_test::WaitForFile(out, std::chrono::seconds(10)));
    EXPECT_EQ(parlane_test::ReadLines(out), (std::vector<std::string>{"/install_scene=1", "/InstallType=0", "/SourceType=helper",
                                                              "/AppVersion=" + WideToUtf8(c.version)}));
  }
}

// --- threads ------------------------------------------------------------------------

TEST_F(FerruleUpdateTest, DownloaderCallbacksReachTheWindowsOnlyOnTheMainThread) {
  LoadLayouts();
  HelperUpdateManager manager;
  const DownloadRequestParams request = UnreachableRequest();
  manager.SetRequest(request);
  manager.Start();
  ASSERT_TRUE(Traced("show UpdateProgressWnd"));

  std::thread downloader_thread([&] { manager.OnDownloadProgress(nullptr, 1000, 400); });
  downloader_thread.join();
  EXPECT_FALSE(Traced("progress UpdateProgressWnd/updateProgress 400/1000"))
      << "the window was touched on the downloader's thread";
  EXPECT_TRUE(PumpUntil([&] { return Traced("progress UpdateProgressWnd/updateProgress 400/1000"); }));
  // The real download's failure arrives the same way and shows the error window.
  EXPECT_TRUE(PumpUntil([&] { return Traced("show OutlookHelperErrorWnd"); }));
}

// Without its looper no downloader can be made: the download fails with
// result 4 and the error window, whose retry tries to make it again, and
// once that succeeds the download really runs.
TEST_F(FerruleUpdateTest, ADownloaderThatCannotBeCreatedFailsWithResultFourAndRetryMakesItAgain) {
  LoadLayouts();
  setenv("KV_SCRIPT", "OutlookHelperErrorWnd:retryBtn,OutlookHelperErrorWnd:retryBtn,OutlookHelperErrorWnd:cancelBtn", 1);
  base::threading::LooperThread::UnInitializeLoopers();
  HelperUpdateManager manager;
  const DownloadRequestParams request = UnreachableRequest();
  manager.SetRequest(request);
  manager.Start();
  const auto shown = [&] {
    int n = 0;
    for (const auto& line : parlane_test::ReadLines(Trace())) n += line == "show OutlookHelperErrorWnd";
    return n;
  };
  EXPECT_EQ(shown(), 1);
  // The first retry: still no looper.
  ASSERT_TRUE(PumpUntil([&] { return shown() == 2; }));
  // The second: the downloader is made and the download fails for real.
  ASSERT_TRUE(base::threading::LooperThread::InitializeLoopers("PLUpdateHelper"));
  ASSERT_TRUE(PumpUntil([&] { return Traced("click OutlookHelperErrorWnd/cancelBtn"); }));

  std::vector<std::string> failures;
  for (const auto& line : LogCapture::Get().Lines()) {
    if (line.rfind("3|", 0) == 0) failures.push_back(line);
  }
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "3|HelperUpdateManager::Start|the downloader cannot be created for: " + request.url,
                          "3|HelperUpdateManager::OnDownloadComplete|* download addin failed, result: 4",
                          "3|HelperUpdateManager::Retry|the downloader cannot be created for: " + request.url,
                          "3|HelperUpdateManager::OnDownloadComplete|* download addin failed, result: 4",
                          "3|HelperUpdateManager::OnDownloadComplete|* download addin failed, result: 6",
                      }));
  EXPECT_EQ(shown(), 3);
  // Cancel reported the download that really ran: its connection failure.
  EXPECT_EQ(manager.result_props().at("error_code"), "7");
  EXPECT_EQ(manager.result_props().at("error_description"), "Failed to write data");
}

TEST_F(FerruleUpdateTest, QuitFlagRaisedOnAnotherThreadEndsTheMessageLoop) {
  const DWORD main_thread = GetCurrentThreadId();
  std::mutex mu;
  std::condition_variable cv;
  bool loop_ended = false;
  std::atomic<bool> watchdog_fired{false};
  // Ends the loop the hard way if the flag alone did not.
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(10), [&] { return loop_ended; })) {
      watchdog_fired = true;
      PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    }
  });
  std::thread raiser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RaiseQuitFlag();
  });
  RunMessageLoop();
  {
    std::lock_guard<std::mutex> lock(mu);
    loop_ended = true;
  }
  cv.notify_all();
  raiser.join();
  watchdog.join();
  EXPECT_TRUE(IsQuitFlagRaised());
  EXPECT_FALSE(watchdog_fired) << "the main thread never woke up after the flag was raised";
}

// --- package path ---------------------------------------------------------------------

TEST_F(FerruleUpdateTest, InstallPathIsTheUpdateFolderUnderAppDataThenTheMd5) {
  const std::string appdata = tmp_.File("appdata");
  fs::create_directories(appdata + "/Varlen/Parlane");
  setenv("APPDATA", appdata.c_str(), 1);
  wchar_t folder[MAX_PATH] = {0};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder);
  const std::wstring update_folder = std::wstring(folder) + L"\\Varlen\\Parlane\\OutlookAddin\\Update";

  for (const char* md5 : {"abc", ""}) {
    UpdateInfo info;
    info.md5 = md5;
    wchar_t path[MAX_PATH] = {0};
    CAppModule::GetInstallPath(path, &info);
    EXPECT_EQ(std::wstring(path), update_folder + L"\\" + Utf8ToWide(md5) + L".exe");
    EXPECT_TRUE(fs::is_directory(appdata + "/Varlen/Parlane/OutlookAddin/Update"));
    EXPECT_TRUE(LogCapture::Get().Has("6|CAppModule::GetInstallPath|the newest outlook plugin md5 is " + std::string(md5)));
  }
  EXPECT_TRUE(LogCapture::Get().Has("6|CAppModule::GetInstallPath|OutlookAddin download directory has been created: " +
                                    WideToUtf8(update_folder)));

  // A folder that cannot be made is logged; the path is filled all the same.
  const std::string blocked = tmp_.File("blocked");
  ASSERT_TRUE(parlane_test::WriteFile(blocked, "a file where the folder should be"));
  setenv("APPDATA", blocked.c_str(), 1);
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder);
  UpdateInfo info;
  info.md5 = "abc";
  wchar_t path[MAX_PATH] = {0};
  CAppModule::GetInstallPath(path, &info);
  const std::wstring blocked_folder = std::wstring(folder) + L"\\Varlen\\Parlane\\OutlookAddin\\Update";
  EXPECT_EQ(std::wstring(path), blocked_folder + L"\\abc.exe");
  EXPECT_TRUE(LogCapture::Get().Has("6|CAppModule::GetInstallPath|failed to create OutlookAddin download directory: " +
                                    WideToUtf8(blocked_folder)));
}

// --- progress view --------------------------------------------------------------------

TEST_F(FerruleUpdateTest, ProgressIsSetOnlyOnAnExistingViewAndNeverOverflows) {
  LoadLayouts();
  UpgradeHelperWnd wnd;
  wnd.SetProgress(1, 2);  // before the view exists
  wnd.HideProgress();
  wnd.UnhideProgress();
  EXPECT_TRUE(parlane_test::ReadLines(Trace()).empty());

  wnd.ShowProgress();
  const struct {
    int64_t received;
    int64_t total;
    const char* shown;  // position/maximum
  } cases[] = {
      {300, 1000, "300/1000"},
      {2147483647, 2147483647, "2147483647/2147483647"},
      // Counts past 32 bits are halved together until they fit.
      {int64_t{3} << 30, int64_t{4} << 30, "805306368/1073741824"},
      {3, (int64_t{1} << 32) + 5, "0/1073741825"},
      {(int64_t{1} << 31) + 2, 0, "1073741825/0"},
  };
  for (const auto& c : cases) {
    wnd.SetProgress(c.received, c.total);
    EXPECT_EQ(parlane_test::ReadLines(Trace()).back(), std::string("progress UpdateProgressWnd/updateProgress ") + c.shown);
  }
  wnd.HideProgress();
  EXPECT_TRUE(Traced("hide UpdateProgressWnd"));
}

}  // namespace
