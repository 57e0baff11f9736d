#include "net_common.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "trust_store.h"

namespace base {
namespace net {
namespace internal {

namespace {

// libcrypto cleans itself up from an exit handler that its first
// initialisation registers, and exit handlers run in the reverse order of
// their registration, interleaved with the destructors of static objects.
// Left to the first transfer, that clean-up would run before the destructors
// of every global object built earlier: an application module that owns the
// loopers, HTTP clients and downloaders and joins their threads only then.
// Those threads' libcrypto state (error queues, random generators) would be
// lost, or freed while the clean-up runs. Initialised while this library
// loads, before any object of the program exists, libcrypto is cleaned up
// after all of them, as a library of the system would be. (A call without
// options returns before registering anything.)
[[maybe_unused]] const bool g_crypto_initialised_at_load =
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) == 1;

}  // namespace

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

std::vector<std::string> SplitList(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string item;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      std::size_t b = item.find_first_not_of(" \t");
      std::size_t e = item.find_last_not_of(" \t");
      if (b != std::string::npos) out.push_back(item.substr(b, e - b + 1));
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return out;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsAllowedUrl(const std::string& url) {
  return StartsWithNoCase(url, "https://") && !HostOf(url).empty();
}

std::string HostOf(const std::string& url) {
  if (!StartsWithNoCase(url, "https://")) return std::string();
  std::string rest = url.substr(8);
  std::size_t end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    return close == std::string::npos ? std::string() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

long PortOf(const std::string& url) {
  std::string rest = url.size() > 8 ? url.substr(8) : std::string();
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  std::size_t colon = authority.rfind(':');
  std::size_t bracket = authority.rfind(']');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) return 443;
  long port = std::strtol(authority.c_str() + colon + 1, nullptr, 10);
  return port > 0 && port < 65536 ? port : 443;
}

namespace {

// Whole seconds from 1 to 3600 in $name, else `fallback`.
long SecondsFromEnv(const char* name, long fallback) {
  const char* value = std::getenv(name);
  if (value && *value) {
    char* end = nullptr;
    errno = 0;
    long secs = std::strtol(value, &end, 10);
    if (errno == 0 && *end == '\0' && secs >= 1 && secs <= 3600) return secs;
  }
  return fallback;
}

// "N s" for whole seconds, else "N ms".
std::string DurationText(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

}  // namespace

long StallTimeoutSeconds() { return SecondsFromEnv("PARLANE_NET_STALL_TIMEOUT", 30); }

long TotalTimeoutSeconds() { return SecondsFromEnv("PARLANE_NET_TOTAL_TIMEOUT", 60); }

int64_t MaxDownloadBytes() {
  constexpr int64_t kMaxDownloadBytes = int64_t{1} << 30;
  const char* value = std::getenv("PARLANE_NET_MAX_DOWNLOAD");
  if (value && *value) {
    char* end = nullptr;
    errno = 0;
    long long bytes = std::strtoll(value, &end, 10);
    if (errno == 0 && *end == '\0' && bytes >= 1 && bytes < kMaxDownloadBytes) return bytes;
  }
  return kMaxDownloadBytes;
}

Transfer::Transfer(const std::string& url, const std::atomic<bool>* abort, const std::vector<std::string>& resolve)
    : abort_(abort) {
  EnsureCurlGlobal();
  curl_ = curl_easy_init();
  if (!curl_) {
    setup_error_ = "cannot create a transfer handle";
    return;
  }
  const long stall = StallTimeoutSeconds();
  stall_seconds_ = stall;
  bool ok = true;
  ok &= curl_easy_setopt(curl_, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_buffer_) == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_REDIR_PROTOCOLS_STR, "https") == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, stall) == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &Transfer::OnXferInfo) == CURLE_OK;
  ok &= curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this) == CURLE_OK;
  if (!ok) {
    setup_error_ = "cannot set up the transfer";
    return;
  }

  for (const std::string& entry : SplitList(std::getenv("PARLANE_NET_CONNECT_TO"))) {
    connect_to_ = curl_slist_append(connect_to_, entry.c_str());
  }
  if (connect_to_ && curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, connect_to_) != CURLE_OK) {
    setup_error_ = "cannot apply PARLANE_NET_CONNECT_TO";
    return;
  }

  if (!resolve.empty()) {
    std::string entry = HostOf(url) + ":" + std::to_string(PortOf(url)) + ":";
    for (std::size_t i = 0; i < resolve.size(); ++i) entry += (i ? "," : "") + resolve[i];
    resolve_ = curl_slist_append(resolve_, entry.c_str());
    curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve_);
  }

  // Certificates are checked against the process's one trusted CA set,
  // handed to each TLS context as it is made (OnSslContext); libcurl is given
  // no CA file or folder of its own, so it reads none for each connection.
  const char* ca_file = std::getenv("PARLANE_NET_CAFILE");
  if (ca_file && *ca_file) ca_file_ = ca_file;
  if (curl_easy_setopt(curl_, CURLOPT_CAINFO, nullptr) != CURLE_OK ||
      curl_easy_setopt(curl_, CURLOPT_CAPATH, nullptr) != CURLE_OK ||
      curl_easy_setopt(curl_, CURLOPT_SSL_CTX_FUNCTION, &Transfer::OnSslContext) != CURLE_OK ||
      curl_easy_setopt(curl_, CURLOPT_SSL_CTX_DATA, this) != CURLE_OK) {
    setup_error_ = "the trusted CA certificates cannot be handed to this TLS library";
  }
}

Transfer::~Transfer() {
  if (curl_) curl_easy_cleanup(curl_);
  curl_slist_free_all(connect_to_);
  curl_slist_free_all(resolve_);
}

void Transfer::SetDeadline(std::chrono::steady_clock::time_point deadline, std::chrono::milliseconds bound) {
  if (!curl_) return;
  has_deadline_ = true;
  deadline_ = deadline;
  deadline_bound_ = bound;
  // libcurl counts from its own start, a little after now, in whole
  // milliseconds rounded up, so it may give up up to one millisecond early.
  // It must not give up before the deadline, or its time-out would not be
  // told as the bound's: the rest is rounded up, plus that millisecond.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()) +
      std::chrono::milliseconds(1);
  // 0 would mean no time-out at all to libcurl.
  curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
}

CURLcode Transfer::Perform(std::string* detail) {
  error_buffer_[0] = '\0';
  last_activity_ = std::chrono::steady_clock::now();
  stalled_ = false;
  CURLcode rc = curl_easy_perform(curl_);
  if (rc == CURLE_ABORTED_BY_CALLBACK && stalled_) {
    rc = CURLE_OPERATION_TIMEDOUT;
    if (detail) *detail = "no data moved for " + std::to_string(stall_seconds_) + " s";
    return rc;
  }
  // libcurl's own time-out (the whole bound, or a connect attempt cut short
  // by it) gets a text that names the bound.
  if (rc == CURLE_OPERATION_TIMEDOUT && has_deadline_ && std::chrono::steady_clock::now() >= deadline_) {
    if (detail) *detail = "no complete answer within " + DurationText(deadline_bound_);
    return rc;
  }
  if (rc != CURLE_OK && detail) {
    *detail = error_buffer_[0] ? error_buffer_ : curl_easy_strerror(rc);
  }
  return rc;
}

int Transfer::OnXferInfo(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* self = static_cast<Transfer*>(user);
  if (self->abort_ && self->abort_->load()) return 1;
  // A stall is a stretch without a single byte moving either way, whatever
  // the phase (connect, handshake, waiting for the answer, body). libcurl
  // calls this at least about once a second.
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != self->last_down_ || ulnow != self->last_up_) {
    self->last_down_ = dlnow;
    self->last_up_ = ulnow;
    self->last_activity_ = now;
  } else if (now - self->last_activity_ >= std::chrono::seconds(self->stall_seconds_)) {
    self->stalled_ = true;
    return 1;
  }
  if (self->progress_hook_) self->progress_hook_(self->progress_user_, dltotal, dlnow);
  return 0;
}

CURLcode Transfer::OnSslContext(CURL*, void* ssl_ctx, void* user) {
  auto* self = static_cast<Transfer*>(user);
  // The system's CA certificates, plus PARLANE_NET_CAFILE's (added to them,
  // never in their place); an extra file that cannot be read or holds no
  // certificate fails the transfer.
  X509_STORE* store = AcquireTrustStore(self->ca_file_);
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  // The chain is verified against this store alone. It is shared, so it is
  // set as the verification store rather than as the context's own store,
  // which libcurl goes on to fill and flag for each connection.
  const bool set = SSL_CTX_set1_verify_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store) == 1;
  X509_STORE_free(store);
  return set ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

void JoinOrDetach(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace internal
}  // namespace net
}  // namespace base
