// What the HTTP client and the downloader share: libcurl set-up with the
// security settings and the environment knobs.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace base {
namespace net {
namespace internal {

// curl_global_init, once per process.
void EnsureCurlGlobal();

// True for an address the client may fetch: https with a host.
bool IsAllowedUrl(const std::string& url);

// Seconds without any data before a transfer is given up:
// $PARLANE_NET_STALL_TIMEOUT (whole seconds, at least 1), else 30.
long StallTimeoutSeconds();

// Seconds that a whole exchange of the HTTP client may take, however its
// bytes trickle in: $PARLANE_NET_TOTAL_TIMEOUT (whole seconds, at least 1),
// else 60. Downloads are not bound by it: they move, and their window lets
// the user cancel.
long TotalTimeoutSeconds();

// The most a download may bring: 1 GiB, far above any installer. For tests,
// which cannot write that much, $PARLANE_NET_MAX_DOWNLOAD (whole bytes, at
// least 1) lowers it; it never raises it.
int64_t MaxDownloadBytes();

// One easy handle set up for a secure transfer. Certificate and host checks
// are always on; PARLANE_NET_CONNECT_TO, PARLANE_NET_CAFILE and the stall
// time-out are applied. Transfers end early (CURLE_ABORTED_BY_CALLBACK)
// once `*abort` is true.
class Transfer {
 public:
  Transfer(const std::string& url, const std::atomic<bool>* abort, const std::vector<std::string>& resolve);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* handle() const { return curl_; }
  // Set-up failure (no handle), for the caller to report.
  bool ok() const { return curl_ != nullptr && setup_error_.empty(); }
  const std::string& setup_error() const { return setup_error_; }

  // Ends the transfer, connect included, at `deadline` (none by default)
  // with CURLE_OPERATION_TIMEDOUT; `bound` is the time-out that set the
  // deadline, for the error text.
  void SetDeadline(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds bound);

  // Runs the transfer; the error text of a failure goes to *detail.
  CURLcode Perform(std::string* detail);

  // Called from libcurl's progress hook with the byte counts.
  void SetProgressHook(void (*hook)(void* user, curl_off_t total, curl_off_t now), void* user) {
    progress_hook_ = hook;
    progress_user_ = user;
  }

 private:
  static int OnXferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
  static CURLcode OnSslContext(CURL* curl, void* ssl_ctx, void* user);

  CURL* curl_ = nullptr;
  const std::atomic<bool>* abort_;
  long stall_seconds_ = 30;
  curl_off_t last_down_ = -1;
  curl_off_t last_up_ = -1;
  std::chrono::steady_clock::time_point last_activity_ = std::chrono::steady_clock::now();
  bool stalled_ = false;
  bool has_deadline_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds deadline_bound_{0};
  std::string ca_file_;
  curl_slist* connect_to_ = nullptr;
  curl_slist* resolve_ = nullptr;
  std::string setup_error_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  void (*progress_hook_)(void*, curl_off_t, curl_off_t) = nullptr;
  void* progress_user_ = nullptr;
};

// Waits for `thread` to end; on that very thread, which cannot wait for
// itself, it is detached instead.
void JoinOrDetach(std::thread& thread);

// Host name of an https address; empty when there is none.
std::string HostOf(const std::string& url);
// Port of an https address (443 when not given).
long PortOf(const std::string& url);

}  // namespace internal
}  // namespace net
}  // namespace base
