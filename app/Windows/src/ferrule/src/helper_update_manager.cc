/*
 * Gets the offered installer onto the machine and starts it. Start reuses a package already at the
 * path if its MD5 matches. Otherwise it deletes that file, builds an HttpDownloader on the file
 * looper and shows the progress and error windows. The downloader's callbacks come in on its own
 * looper and are reposted to the main looper, where the Handle methods update progress, keep the
 * bad-connection code and end in one of two ways: the result event, the quit flag and
 * ShellExecuteW, or the error window, whose retry lands in Retry. Both event reports read
 * is_remote_download_, which Start sets before each ReportStart.
 */
#include "helper_update_manager.h"

#include <windows.h>
#include <shellapi.h>

#include <utility>

#include "addin_helper_common.h"
#include "addin_helper_statistics.h"
#include "base/threading/looper.h"
#include "quit_flag.h"
#include "logwriter/logwriter.h"
#include "util/util.h"

namespace {

// The start event goes out from Start. The result event goes out when an existing package is
// reused or a download succeeds.
constexpr char kDownloadStartEvent[] = "outlookplugin_download_start";
constexpr char kDownloadResultEvent[] = "outlookplugin_download_result";

// Work that the downloader's callbacks start belongs to the main thread.
void PostToMain(std::function<void()> task) {
  // With no main looper the task is dropped, and the callback's work never runs.
  std::shared_ptr<base::threading::Looper> main = base::threading::LooperThread::MainLooper();
  if (main) main->PostTask(std::move(task), 0, 0);
}

// One argument as Windows command lines quote it, so that the installer's
// start-up code gives it back whole whatever it holds: left as it is when it
// has no blank, tab, line break or double quote; otherwise in double quotes,
// each quote preceded by a backslash and the backslashes before a quote or
// the closing quote doubled.
std::wstring QuoteArgument(const std::wstring& argument) {
  // A version "5.1 beta" has a blank, so it becomes "/AppVersion=5.1 beta" with the quotes around
  // it, while "5.1" stays bare.
  if (argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are counted first. Before a quote they are doubled and one more escapes the
    // quote, so a\"b becomes a\\\"b inside the quotes; elsewhere they are copied unchanged.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

}  // namespace

HelperUpdateManager::HelperUpdateManager() = default;

HelperUpdateManager::~HelperUpdateManager() {
  result_props_.clear();
  target_version_.clear();
  downloader_.reset();
}

void HelperUpdateManager::SetRequest(const DownloadRequestParams& request) { request_ = request; }

void HelperUpdateManager::SetTargetVersion(const std::string& version) { target_version_ = version; }

// HandleComplete treats 0 and 1 as success. Any code outside 0 to 8 reads "unknowned failed".
const char* HelperUpdateManager::ResultDescription(int32_t result) {
  switch (result) {
    case 0: return "Downloaded";
    case 1: return "A local file at the given path already existed and was kept.";
    case 2: return "Failed to remove file ";
    case 3: return "Failed to prepare temporary file";
    case 4: return "Creation http request failed";
    case 5: return "verification download file failed, from HandleVerifyComplete";
    case 6: return "Failed to write data";
    case 7: return "Failed to close file";
    case 8: return "downloaded with badstatuscode from OnResponse";
    default: return "unknowned failed";
  }
}

// For the version 5.1, the result is /install_scene=1 /InstallType=0 /SourceType=helper
// /AppVersion=5.1.
std::wstring HelperUpdateManager::InstallerParameters(const std::wstring& app_version) {
  // The version stays one argument of the installer whatever it holds: a
  // blank in it must not become further installer options.
  return std::wstring(L"/install_scene=1 /InstallType=0 /SourceType=helper") + L" " +
         QuoteArgument(L"/AppVersion=" + app_version);
}

void HelperUpdateManager::Start() {
  PLOG_FN(6, "HelperUpdateManager::Start") << "judge whether the corresponding exe already exists in the download path.";
  if (util::file::IsFileExist(request_.package_path)) {
    PLOG_FN(6, "HelperUpdateManager::Start")
        << "the corresponding exe already exists in the download path.judge whether the corresponding md5 is the same.";
    // Both the path and the MD5 are widened from UTF-8 text before they are compared.
    if (IsFileMd5Equal(util::stringhelp::StringToWString(request_.package_path),
                       util::stringhelp::StringToWString(request_.md5))) {
      PLOG_FN(6, "HelperUpdateManager::Start") << "the corresponding md5 is the same.directly execute exe.";
      // last_result_ is not set on this path, so the result event reports what it already holds, 0
      // on a fresh manager.
      RaiseQuitFlag();
      is_remote_download_ = false;
      ReportStart();
      EventResultReport();
      LaunchInstaller();
      return;
    }
    PLOG_FN(6, "HelperUpdateManager::Start") << "the corresponding md5 is not the same.remove the exe.";
    // The mismatching file is removed so that the download writes a fresh one. The removal's
    // outcome is not checked.
    util::file::RemoveFile(request_.package_path);
  }

  // The windows are set up even when creation fails, so the error window can still be shown below.
  CreateDownloader("HelperUpdateManager::Start");
  progress_wnd_.ShowProgress();
  error_wnd_.Create();
  // The error window keeps this manager so that its retry can reach Retry.
  error_wnd_.SetManager(this);
  PLOG_FN(6, "HelperUpdateManager::Start") << "start download event data report.";
  is_remote_download_ = true;
  ReportStart();
  PLOG_FN(6, "HelperUpdateManager::Start")
      << "start download the latest installation package from the remote server.";
  if (downloader_) {
    downloader_->Start();
  } else {
    // Nothing to start: the user gets the error window, whose retry tries to
    // create the downloader again.
    ShowDownloadFailure(base::net::HttpDownloader::kResultRequestFailed);
  }
}

// The new downloader replaces any earlier one. Its callbacks come to this object, and overwrite
// follows downloader_flag.
bool HelperUpdateManager::CreateDownloader(const char* caller) {
  auto request = std::make_unique<base::net::HttpDownloader::Request>();
  request->url = request_.url;
  request->md5 = request_.md5;
  request->file_path = request_.package_path;
  request->overwrite = request_.downloader_flag;
  downloader_ = base::net::CreateHttpDownloader(std::move(request), base::threading::LooperThread::FileLooper(), this);
  if (!downloader_) {
    PLOG_FN(3, caller) << "the downloader cannot be created for: " << request_.url;
  }
  return downloader_ != nullptr;
}

void HelperUpdateManager::Retry() {
  // An existing downloader is started again as it is; a new one is built only when there is none.
  if (!downloader_ && !CreateDownloader("HelperUpdateManager::Retry")) {
    ShowDownloadFailure(base::net::HttpDownloader::kResultRequestFailed);
    return;
  }
  downloader_->Start();
  progress_wnd_.UnhideProgress();
}

void HelperUpdateManager::ReportStart() {
  std::map<std::string, std::string> props;
  props["install_scene"] = NumberToString(1, 0);
  props["install_type"] = NumberToString(1, 0);
  props["target_version"] = target_version_;
  props["update_type"] = NumberToString(2, 0);
  // The flag says whether this run downloads, set true, or reuses a local package, set false.
  props["is_remote_download"] = is_remote_download_ ? "1" : "0";
  upgrade_helper::EventReportWithProperties(kDownloadStartEvent, props);
}

void HelperUpdateManager::EventResultReport() {
  PLOG_FN(6, "HelperUpdateManager::EventResultReport") << "download finish event data report.";
  result_props_["install_scene"] = NumberToString(1, 0);
  result_props_["install_type"] = NumberToString(1, 0);
  result_props_["target_version"] = target_version_;
  result_props_["update_type"] = NumberToString(2, 0);
  result_props_["is_remote_download"] = is_remote_download_ ? "1" : "0";
  // A bad-connection hint wins over the result. After hint 404 and result 8, error_code is 404
  // while error_description still describes 8. result_props_ keeps these keys after the report.
  result_props_["error_code"] = NumberToString(bad_connection_code_ != 0 ? bad_connection_code_ : last_result_, 0);
  result_props_["error_description"] = ResultDescription(last_result_);
  upgrade_helper::EventReportWithProperties(kDownloadResultEvent, result_props_);
}

void HelperUpdateManager::LaunchInstaller() {
  const std::wstring parameters = InstallerParameters(request_.app_version);
  // request_.package_path is UTF-8. ShellExecuteW's outcome is not checked.
  const std::wstring file = Utf8ToWide(request_.package_path);
  ShellExecuteW(nullptr, L"open", file.c_str(), parameters.c_str(), nullptr, SW_SHOW);
}

// --- downloader callbacks (downloader's looper) ------------------------------

void HelperUpdateManager::OnDownloadStarted(base::net::HttpDownloader* /*downloader*/) {
  PostToMain([this] { HandleStarted(); });
}

void HelperUpdateManager::OnDownloadProgress(base::net::HttpDownloader* /*downloader*/, int64_t total, int64_t done) {
  PostToMain([this, total, done] { HandleProgress(total, done); });
}

void HelperUpdateManager::OnDownloadComplete(base::net::HttpDownloader* /*downloader*/, int32_t result,
                                             const std::string& path) {
  // path is captured by value because the reference is only valid during this callback.
  PostToMain([this, result, path] { HandleComplete(result, path); });
}

void HelperUpdateManager::OnBadConnectionHint(base::net::HttpDownloader* /*downloader*/, const std::string& /*url*/,
                                              const std::string& /*detail*/, int32_t code) {
  PostToMain([this, code] { HandleBadConnectionHint(code); });
}

// --- the same, on the main thread ---------------------------------------------

void HelperUpdateManager::HandleStarted() { bad_connection_code_ = 0; }

void HelperUpdateManager::HandleProgress(int64_t total, int64_t done) { progress_wnd_.SetProgress(done, total); }

void HelperUpdateManager::HandleBadConnectionHint(int32_t code) {
  // This code is reset by HandleStarted when a download starts, so a hint from an earlier attempt
  // does not reach the next report.
  bad_connection_code_ = code;
  FormatLog(4, "* Bad connection, code: {}", logwriter::FileName(__FILE__), __LINE__, "HelperUpdateManager::OnBadConnectionHint",
            static_cast<int>(code));
}

void HelperUpdateManager::HandleComplete(int32_t result, const std::string& path) {
  PLOG_FN(6, "HelperUpdateManager::OnDownloadComplete")
      << "the latest installation package has been downloaded to the specified path.";
  last_result_ = result;
  // Result 1 means an existing file was kept. Either code still counts as failure when no path
  // came back.
  if ((result == 0 || result == 1) && !path.empty()) {
    FormatLog(6, "* * download addin succ, path: {}", logwriter::FileName(__FILE__), __LINE__,
              "HelperUpdateManager::OnDownloadComplete", path);
    progress_wnd_.HideProgress();
    EventResultReport();
    PLOG_FN(6, "HelperUpdateManager::OnDownloadComplete") << "start install outlook plugin event data report.";
    RaiseQuitFlag();
    PLOG_FN(6, "HelperUpdateManager::OnDownloadComplete")
        << "execute the latest installation package from download path.";
    LaunchInstaller();
    return;
  }
  // The failure path sends no result event.
  ShowDownloadFailure(result);
}

void HelperUpdateManager::ShowDownloadFailure(int32_t result) {
  // The result is set again here because Start and Retry call this directly with
  // kResultRequestFailed.
  last_result_ = result;
  FormatLog(3, "* download addin failed, result: {}", logwriter::FileName(__FILE__), __LINE__,
            "HelperUpdateManager::OnDownloadComplete", static_cast<int>(result));
  progress_wnd_.HideProgress();
  error_wnd_.Show();
}
