/*
 * Downloads one file over HTTP to a local path and hands it on only if its MD5 matches the digest
 * the request names. CreateHttpDownloader builds HttpDownloaderImpl, and Start runs Run on a
 * worker thread. Run checks the request, may keep an existing file with the right digest, streams
 * the body through a HashingWriter into a temporary ".part" file beside the target, then fsyncs,
 * verifies and renames it. Every delegate call is posted to the looper through DownloaderState,
 * which the destructor clears under its mutex, so tasks still queued find `alive` false and do
 * nothing. The `running` flag allows one run at a time and is cleared by that run's completion.
 */
#include "base/net/http_downloader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/threading/looper.h"
#include "hashing_writer.h"
#include "net_common.h"
#include "win32_native.h"

namespace base {
namespace net {

// The default delegate methods do nothing, so a delegate overrides only the calls it wants.
void HttpDownloader::Delegate::OnDownloadStarted(HttpDownloader*) {}
void HttpDownloader::Delegate::OnDownloadProgress(HttpDownloader*, int64_t, int64_t) {}
void HttpDownloader::Delegate::OnDownloadComplete(HttpDownloader*, int32_t, const std::string&) {}
void HttpDownloader::Delegate::OnBadConnectionHint(HttpDownloader*, const std::string&, const std::string&, int32_t) {}

namespace {

// The least time between two progress reports from OnProgress; the final report Run posts after
// the transfer is not held back by it.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Accepts exactly 32 hex digits in either case, the length of an MD5 digest. A request that fails
// this completes as kResultVerifyFailed before any traffic.
bool IsHexDigest(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// Compares digests ignoring ASCII case, so "ABC1" equals "abc1". Strings of different length never
// match, so the empty result of a failed FileMd5 never matches a request digest, which IsHexDigest
// has held to 32 characters.
bool SameDigest(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// MD5 of a regular file; empty when it cannot be read.
std::string FileMd5(const std::string& native_path) {
  int fd = ::open(native_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  struct stat st {};
  // Only a regular file is hashed; a directory or device at the target gives "" and is never kept
  // as the download.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::string();
  }
  internal::Md5 md5;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried, not taken for a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::string();
    }
    if (n == 0) break;
    md5.Update(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return md5.Hex();
}

// Looper-side view of the downloader; cleared when the downloader goes so
// that no queued call reaches it or its delegate afterwards.
struct DownloaderState {
  // Recursive because a delegate call runs with it held and may destroy the downloader on the same
  // thread, whose destructor locks it again.
  std::recursive_mutex mu;
  bool alive = true;
  HttpDownloader* downloader = nullptr;
  HttpDownloader::Delegate* delegate = nullptr;
  std::shared_ptr<threading::Looper> looper;
  // Guards only `running`, apart from `mu`, so Start and the completion task can update it without
  // taking the delegate lock.
  std::mutex run_mu;
  bool running = false;
};

class HttpDownloaderImpl : public HttpDownloader {
 public:
  HttpDownloaderImpl(std::unique_ptr<Request> request, std::shared_ptr<threading::Looper> looper,
                     Delegate* delegate)
      : request_(*request), state_(std::make_shared<DownloaderState>()) {
    state_->downloader = this;
    state_->delegate = delegate;
    state_->looper = std::move(looper);
  }

  // The state is cleared before the worker is stopped, so no task queued by the worker can reach
  // the delegate once this returns. Setting `abort_` tells Run to discard its temporary file
  // without any completion.
  ~HttpDownloaderImpl() override {
    {
      std::lock_guard<std::recursive_mutex> lock(state_->mu);
      state_->alive = false;
      state_->delegate = nullptr;
      state_->downloader = nullptr;
    }
    abort_ = true;
    internal::JoinOrDetach(worker_);
  }

  // Returns false while a run is in progress. `running` is cleared only when that run's completion
  // task runs, or when it cannot be posted, so a downloader can be started again after it
  // completes.
  bool Start() override {
    {
      std::lock_guard<std::mutex> lock(state_->run_mu);
      if (state_->running) return false;
      state_->running = true;
    }
    internal::JoinOrDetach(worker_);  // the previous run has delivered its completion
    abort_ = false;
    try {
      worker_ = std::thread(&HttpDownloaderImpl::Run, this);
    } catch (const std::system_error&) {
      // The thread could not be made: `running` is cleared so a later Start can try again.
      std::lock_guard<std::mutex> lock(state_->run_mu);
      state_->running = false;
      return false;
    }
    return true;
  }

 private:
  // Runs `call` on the looper if the downloader is still there.
  void Post(std::function<void(HttpDownloader*, Delegate*)> call) {
    // Only a weak pointer is captured, so a task that outlives the state returns at once.
    std::weak_ptr<DownloaderState> weak = state_;
    state_->looper->PostTask([weak, call] {
      std::shared_ptr<DownloaderState> state = weak.lock();
      if (!state) return;
      std::lock_guard<std::recursive_mutex> lock(state->mu);
      if (!state->alive) return;
      call(state->downloader, state->delegate);
    });
  }

  // Posts the one completion of a run. The task clears `running` before checking `alive`, so Start
  // works again even when the delegate is gone.
  void Complete(int32_t result, const std::string& path) {
    std::weak_ptr<DownloaderState> weak = state_;
    bool posted = state_->looper->PostTask([weak, result, path] {
      std::shared_ptr<DownloaderState> state = weak.lock();
      if (!state) return;
      {
        std::lock_guard<std::mutex> lock(state->run_mu);
        state->running = false;
      }
      std::lock_guard<std::recursive_mutex> lock(state->mu);
      if (!state->alive) return;
      state->delegate->OnDownloadComplete(state->downloader, result, path);
    });
    // The looper took no task, so `running` is cleared here; otherwise Start would be refused for
    // good.
    if (!posted) {
      std::lock_guard<std::mutex> lock(state_->run_mu);
      state_->running = false;
    }
  }

  // What the libcurl callbacks share with Run; it is used only on the worker thread.
  struct Sink {
    HttpDownloaderImpl* self = nullptr;
    CURL* curl = nullptr;
    internal::HashingWriter* writer = nullptr;
    bool status_checked = false;
    bool bad_status = false;
    bool write_failed = false;
    bool too_large = false;
    int64_t limit = 0;  // the most the file may grow to
    // Bytes written into the file so far, never more than `limit`.
    int64_t bytes = 0;
    std::chrono::steady_clock::time_point last_progress{};
    // -1 until the first report, which lets that report pass without waiting for the interval.
    int64_t last_reported = -1;
  };

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // On the first piece the status is known. A status outside 200 to 299 marks the body as an
    // error page to swallow. A declared length above `limit` (say 300 MB against 200 MB) stops the
    // transfer before anything is written.
    if (!sink->status_checked) {
      long status = 0;
      curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
      sink->bad_status = status < 200 || status > 299;
      sink->status_checked = true;
      curl_off_t declared = -1;
      if (!sink->bad_status && curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
          declared > sink->limit) {
        sink->too_large = true;  // refused before a byte of it is written
        return 0;
      }
    }
    if (sink->bad_status) return n;  // an error page is not the file
    // Written as `limit - bytes` so the sum cannot overflow; with limit 100 and 90 bytes kept, a
    // 20-byte piece stops the transfer.
    if (static_cast<int64_t>(n) > sink->limit - sink->bytes) {
      sink->too_large = true;  // an answer without a length that keeps coming
      return 0;
    }
    // Returning 0 makes libcurl end with CURLE_WRITE_ERROR; `write_failed` lets Run tell a disk
    // failure from a size stop.
    if (!sink->writer->Append(data, n)) {
      sink->write_failed = true;
      return 0;
    }
    sink->bytes += static_cast<int64_t>(n);
    return n;
  }

  static void OnProgress(void* user, curl_off_t total, curl_off_t /*received*/) {
    auto* sink = static_cast<Sink*>(user);
    // What went into the file, not what arrived: the bytes of a refused
    // piece are never shown. Nothing to show before the first byte.
    const int64_t now = sink->bytes;
    if (sink->bad_status || sink->too_large || now <= 0 || now == sink->last_reported) return;
    const auto t = std::chrono::steady_clock::now();
    // Throttles reports: after one at 0 ms, pieces at 40 ms and 90 ms post nothing, and one at 120
    // ms does.
    if (sink->last_reported >= 0 && t - sink->last_progress < kProgressInterval) return;
    sink->last_progress = t;
    sink->last_reported = now;
    const int64_t total64 = total, done64 = now;
    sink->self->Post([total64, done64](HttpDownloader* d, Delegate* delegate) {
      delegate->OnDownloadProgress(d, total64, done64);
    });
  }

  // The worker thread: one request, then exactly one completion.
  void Run() {
    const Request request = request_;
    // Posted before any check, so every run that is not aborted tells the delegate started and
    // then exactly one completion.
    Post([](HttpDownloader* d, Delegate* delegate) { delegate->OnDownloadStarted(d); });

    if (!IsHexDigest(request.md5)) {
      // An installer that cannot be verified is never handed on.
      Complete(kResultVerifyFailed, std::string());
      return;
    }
    if (!internal::IsAllowedUrl(request.url)) {
      Complete(kResultRequestFailed, std::string());
      return;
    }
    // An empty path, or one whose native form ends in '/', names no file to write.
    const std::string target = request.file_path.empty() ? std::string() : win32::NativePath(request.file_path);
    if (target.empty() || target.back() == '/') {
      Complete(kResultTempFileFailed, std::string());
      return;
    }
    // Without `overwrite`, an existing regular file with the requested digest is kept and reported
    // by the request's path; nothing is downloaded.
    if (!request.overwrite) {
      struct stat st {};
      if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && SameDigest(FileMd5(target), request.md5)) {
        Complete(kResultKeptExisting, request.file_path);
        return;
      }
    }

    // mkostemps fills the six X's and keeps the 5-character ".part" suffix; the file sits beside
    // the target so the final rename stays in one directory.
    std::string temp = target + ".XXXXXX.part";
    // Close-on-exec: an installer started meanwhile must not inherit it.
    int fd = ::mkostemps(&temp[0], 5, O_CLOEXEC);
    if (fd < 0) {
      Complete(kResultTempFileFailed, std::string());
      return;
    }
    ::fchmod(fd, 0644);

    // Joined before the descriptor is closed: its thread writes to it.
    auto writer = std::make_unique<internal::HashingWriter>(fd);
    Sink sink;
    sink.self = this;
    sink.limit = internal::MaxDownloadBytes();
    sink.writer = writer.get();
    CURLcode code = CURLE_OK;
    std::string detail;
    long status = 0;
    bool setup_failed = false;
    {
      internal::Transfer transfer(request.url, &abort_, {});
      if (!transfer.ok()) {
        setup_failed = true;
      } else {
        CURL* curl = transfer.handle();
        sink.curl = curl;
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        // Redirects are followed inside libcurl, at most 10 of them.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HttpDownloaderImpl::OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        transfer.SetProgressHook(&HttpDownloaderImpl::OnProgress, &sink);
        code = transfer.Perform(&detail);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      }
    }

    // The writer goes before the descriptor is closed, as it writes to it; a descriptor already
    // closed (-1) is skipped.
    auto discard = [&] {
      writer.reset();
      if (fd >= 0) ::close(fd);
      ::unlink(temp.c_str());
    };
    auto fail = [&](int32_t result) {
      discard();
      Complete(result, std::string());
    };
    if (abort_) return discard();  // the downloader is going away; nobody is told
    if (setup_failed) return fail(kResultRequestFailed);
    // A disk failure wins over every other outcome; a size stop is then reported as
    // CURLE_FILESIZE_EXCEEDED with the bound in its detail.
    if (code == CURLE_WRITE_ERROR && sink.write_failed) return fail(kResultWriteFailed);
    if (sink.too_large) {
      code = CURLE_FILESIZE_EXCEEDED;
      detail = "the download is larger than " + std::to_string(sink.limit) + " bytes";
    }
    // Any transfer error is passed to the delegate as a hint with the libcurl code, and the run
    // completes as kResultWriteFailed.
    if (code != CURLE_OK) {
      const std::string url = request.url;
      const int32_t hint = static_cast<int32_t>(code);
      Post([url, detail, hint](HttpDownloader* d, Delegate* delegate) {
        delegate->OnBadConnectionHint(d, url, detail, hint);
      });
      return fail(kResultWriteFailed);
    }
    // Checked only after a clean transfer; the error page was swallowed, so the temporary file
    // holds nothing of it.
    if (status < 200 || status > 299) return fail(kResultBadStatus);
    if (!writer->Finish()) return fail(kResultWriteFailed);
    const std::string digest = writer->Md5Hex();
    writer.reset();

    const int64_t bytes = sink.bytes;
    // A final report with total equal to done, posted without the interval check.
    Post([bytes](HttpDownloader* d, Delegate* delegate) { delegate->OnDownloadProgress(d, bytes, bytes); });

    // Both fsync and close are attempted; either failing gives kResultCloseFailed. `fd` becomes -1
    // so discard cannot close it twice.
    bool closed = ::fsync(fd) == 0;
    closed = (::close(fd) == 0) && closed;
    fd = -1;
    if (!closed) return fail(kResultCloseFailed);
    // The digest is compared only once the data is on disk; on a mismatch the temporary file is
    // removed, never renamed.
    if (!SameDigest(digest, request.md5)) return fail(kResultVerifyFailed);
    if (::rename(temp.c_str(), target.c_str()) != 0) {
      struct stat st {};
      // When rename fails while something exists at the target, that is reported as
      // kResultRemoveFailed, otherwise as kResultCloseFailed.
      return fail(::lstat(target.c_str(), &st) == 0 ? kResultRemoveFailed : kResultCloseFailed);
    }
    Complete(kResultDownloaded, request.file_path);
  }

  const Request request_;
  std::shared_ptr<DownloaderState> state_;
  std::atomic<bool> abort_{false};
  std::thread worker_;
};

}  // namespace

// Refuses null arguments and makes sure libcurl is set up globally before any transfer.
std::unique_ptr<HttpDownloader> CreateHttpDownloader(std::unique_ptr<HttpDownloader::Request> request,
                                                     std::shared_ptr<threading::Looper> looper,
                                                     HttpDownloader::Delegate* delegate) {
  if (!request || !looper || !delegate) return nullptr;
  internal::EnsureCurlGlobal();
  return std::make_unique<HttpDownloaderImpl>(std::move(request), std::move(looper), delegate);
}

}  // namespace net
}  // namespace base
