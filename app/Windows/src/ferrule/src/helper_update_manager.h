// Brings the offered installer onto the machine and starts it: reuses an
// earlier download whose MD5 matches, otherwise downloads it again with a
// progress view and an error window that offers retry.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "base/net/http_downloader.h"
#include "upgrade_error_wnd.h"
#include "upgrade_helper_wnd.h"

struct DownloadRequestParams {
  std::string url;           // download address, as the update service gave it
  std::string md5;           // expected MD5 as hexadecimal text, any letter case
  std::string package_path;  // UTF-8 path of the package file
  std::wstring app_version;  // the meeting application's version, for "/AppVersion="
  bool downloader_flag = true;
};

class HelperUpdateManager : public base::net::HttpDownloader::Delegate {
 public:
  HelperUpdateManager();
  ~HelperUpdateManager() override;
  HelperUpdateManager(const HelperUpdateManager&) = delete;
  HelperUpdateManager& operator=(const HelperUpdateManager&) = delete;

  void SetRequest(const DownloadRequestParams& request);
  void SetTargetVersion(const std::string& version);
  // Main thread.
  void Start();
  // Main thread: after a failed download, the error window's retry.
  void Retry();
  // Reports outlookplugin_download_result from the kept result.
  void EventResultReport();

  // The downloader calls these on its own looper; everything they touch
  // belongs to the main thread, so they hand their work to the Main looper.
  void OnDownloadStarted(base::net::HttpDownloader* downloader) override;
  void OnDownloadProgress(base::net::HttpDownloader* downloader, int64_t total, int64_t done) override;
  void OnDownloadComplete(base::net::HttpDownloader* downloader, int32_t result, const std::string& path) override;
  void OnBadConnectionHint(base::net::HttpDownloader* downloader, const std::string& url,
                           const std::string& detail, int32_t code) override;

  // The error_description of a download result code.
  static const char* ResultDescription(int32_t result);
  // The installer's parameters for a meeting application version.
  static std::wstring InstallerParameters(const std::wstring& app_version);

  const DownloadRequestParams& request() const { return request_; }
  const std::map<std::string, std::string>& result_props() const { return result_props_; }

 private:
  void HandleStarted();
  void HandleProgress(int64_t total, int64_t done);
  void HandleComplete(int32_t result, const std::string& path);
  void HandleBadConnectionHint(int32_t code);
  void ShowDownloadFailure(int32_t result);
  // A failure is logged under `caller`, the operation that needed it.
  bool CreateDownloader(const char* caller);
  void ReportStart();
  void LaunchInstaller();

  UpgradeErrorWnd error_wnd_;
  UpgradeHelperWnd progress_wnd_;
  DownloadRequestParams request_;
  std::unique_ptr<base::net::HttpDownloader> downloader_;
  int32_t last_result_ = 0;
  bool is_remote_download_ = true;
  std::string target_version_;
  std::map<std::string, std::string> result_props_;
  int32_t bad_connection_code_ = 0;
};
