// Signed requests to the meeting service's web interface, exchanged on the
// base library's HTTP client and completed on the framework thread.
#include "parlanesdk/signal_request.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>

#include "base/net/http_client.h"
#include "framework/host.h"
#include "parlanesdk/host.h"
#include "util/crypto.h"

namespace PARLANE_CGI {

// Everything a request was configured with, read by Send; in_flight and after_response are also
// read by Run and by the exchange when it ends.
struct ParlaneSignalRequestBase::State {
  std::string url;
  uint64_t subscribe_token = 0;
  int32_t method = parlanesdk::kCGIRequestMethodPost;
  std::vector<std::pair<std::string, std::string>> params;
  bool has_body = false;
  std::string body;
  bool common_params = false;
  bool sign = false;
  bool token = false;
  bool app_uid = false;
  std::vector<std::pair<std::string, std::string>> headers;
  int32_t timeout_ms = 0;
  bool high_priority = false;
  // Between Send and the end of HandleBizResponse.
  bool in_flight = false;
  // Runs once HandleBizResponse has returned, while the SDK still holds
  // the request.
  std::function<void()> after_response;
};

// Opens the private state to Exchange and ParlaneSignalRequest, which must read in_flight and
// after_response from outside the base class.
struct RequestAccess {
  using State = ParlaneSignalRequestBase::State;
  static State& Of(ParlaneSignalRequestBase* request) { return *request->state_; }
};

namespace {

const char kFormContentType[] = "application/x-www-form-urlencoded";

// Two lower-case digits per byte, high nibble first: the bytes 0x0a 0xff give "0aff".
std::string Hex(const unsigned char* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0x0f];
  }
  return out;
}

// Percent-encoding of every byte but the unreserved characters.
std::string FormEncode(const std::string& text) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Every byte but letters, digits and -_.~ becomes %XX with upper-case digits, so "a b/c" gives
  // "a%20b%2Fc".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '.' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0f];
    }
  }
  return out;
}

// The path (and query) of an https address, without host and fragment.
std::string PathOf(const std::string& url) {
  const std::string rest = url.size() > 8 ? url.substr(8) : std::string();
  std::size_t start = rest.find_first_of("/?#");
  if (start == std::string::npos) return "/";
  std::string path = rest.substr(start);
  path = path.substr(0, path.find('#'));
  return path.empty() || path[0] != '/' ? "/" + path : path;
}

std::string FormBody(const RequestAccess::State& state, const parlanesdk::host::LoginState& login) {
  // The request's own fields come first in the order added, then the common ones; for a=1 and b="x
  // y" with common params the body is "a=1&b=x%20y&client_version=<v>&platform=linux".
  std::vector<std::pair<std::string, std::string>> fields = state.params;
  if (state.common_params) {
    fields.emplace_back("client_version", login.client_version);
    fields.emplace_back("platform", "linux");
  }
  std::string body;
  for (const auto& field : fields) {
    if (!body.empty()) body += '&';
    body += FormEncode(field.first) + "=" + FormEncode(field.second);
  }
  return body;
}

// The three signature headers; false when no nonce can be drawn.
bool Sign(const std::string& method, const std::string& path, const std::string& body, const std::string& key,
          base::net::HttpRequest* request) {
  // 16 random bytes in lower-case hexadecimal; empty without a random source.
  const std::string nonce = util::crypto::Random();
  if (nonce.empty()) return false;
  const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
  // The signed text joins method, path, timestamp in seconds, nonce and body with newlines, e.g.
  // "POST\n/a\n<t>\n<nonce>\na=1"; the body signed is the same string Send puts on the request, so
  // signature and body agree.
  const std::string text = method + "\n" + path + "\n" + timestamp + "\n" + nonce + "\n" + body;
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  // A failed HMAC or an empty nonce adds no header at all, and Send then does not send the
  // request.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
            text.size(), mac, &mac_size)) {
    return false;
  }
  request->AddHeader("X-Parlane-Timestamp", timestamp);
  request->AddHeader("X-Parlane-Nonce", nonce);
  request->AddHeader("X-Parlane-Sign", Hex(mac, mac_size));
  return true;
}

// How an exchange ended, from what the transport saw.
struct Outcome {
  bool success = false;
  Result result;
  base::json::JsonValue body;
};

// Status 0 is taken as no HTTP answer at all; status 503 gives status_code 503, biz_code 503 and
// "HTTP 503", and a 200 body {"code":0,"msg":"ok"} gives success with biz_code 0 and message "ok".
Outcome Judge(int status, const std::string& body, const std::string& transport_error) {
  Outcome out;
  if (status == 0) {
    out.result.status_code = -1;
    out.result.biz_code = -1;
    out.result.message = transport_error.empty() ? std::string("no answer") : transport_error;
    return out;
  }
  if (status != 200) {
    out.result.status_code = status;
    out.result.biz_code = status;
    out.result.message = "HTTP " + std::to_string(status);
    return out;
  }
  out.result.status_code = 200;
  base::json::JsonValue answer;
  if (answer.ParseFromJson(body.data(), body.size(), base::json::kJsonParseStrict, true) != 0 ||
      !answer.IsObject() || !answer["code"].IsInteger()) {
    out.result.biz_code = -2;
    out.result.message = "malformed answer";
    return out;
  }
  out.success = true;
  out.result.biz_code = answer["code"].AsInteger();
  if (answer["msg"].IsString()) out.result.message = answer["msg"].AsString();
  out.body = std::move(answer);
  return out;
}

class Exchange;

// The exchanges in flight. The framework thread alone completes and
// cancels them.
struct Exchanges {
  std::mutex mu;
  std::condition_variable idle;
  // Keyed by raw pointer for lookup from inside the exchange's own callbacks; the shared pointer
  // is what keeps each exchange, and through it its request, alive while in flight.
  std::map<Exchange*, std::shared_ptr<Exchange>> live;
  // Stored beside live so that OnComplete reads the observer under the same lock as its lookup.
  parlanesdk::host::RequestObserver* observer = nullptr;
};

Exchanges& InFlight() {
  static Exchanges* exchanges = new Exchanges;  // requests may end at exit
  return *exchanges;
}

class Exchange : public base::net::HttpClient::Delegate {
 public:
  Exchange(std::shared_ptr<ParlaneSignalRequestBase> request, std::string url)
      : request_(std::move(request)), url_(std::move(url)) {}

  bool Start(std::unique_ptr<base::net::HttpRequest> http_request, std::shared_ptr<base::threading::Looper> looper,
             const std::shared_ptr<Exchange>& self) {
    client_ = base::net::CreateHttpClient(std::move(looper), this, nullptr);
    if (!client_) return false;
    Exchanges& exchanges = InFlight();
    {
      std::lock_guard<std::mutex> lock(exchanges.mu);
      // Registered before Execute so a completion always finds its entry; if Execute refuses, the
      // entry is taken back and nothing will complete.
      exchanges.live[this] = self;
    }
    if (client_->Execute(std::move(http_request))) return true;
    std::lock_guard<std::mutex> lock(exchanges.mu);
    exchanges.live.erase(this);
    return false;
  }

  void OnResponseHeaders(base::net::HttpClient*, base::net::HttpResponse* response) override {
    if (request_) request_->OnResponseHeaders(response->GetStatusCode());
  }

  void OnResponse(base::net::HttpClient*, base::net::HttpResponse* response) override {
    if (request_) request_->OnResponse(response->GetStatusCode(), response->Body());
  }

  void OnBadConnectionHint(base::net::HttpClient*, const base::net::HttpRequest*, int32_t code,
                           const std::string& detail) override {
    // Kept so a later OnComplete without an HTTP status can report the transport's own detail as
    // the message.
    transport_error_ = detail;
    if (request_) request_->OnBadConnectionHint(code, detail);
  }

  void OnComplete(base::net::HttpClient*, base::net::HttpResponse* response) override {
    Exchanges& exchanges = InFlight();
    std::shared_ptr<Exchange> self;
    parlanesdk::host::RequestObserver* observer;
    {
      std::lock_guard<std::mutex> lock(exchanges.mu);
      auto it = exchanges.live.find(this);
      // Not found means CancelRequests already took the exchange out of live; an empty request_
      // means it was already completed or abandoned.
      if (it == exchanges.live.end() || !request_) return;  // cancelled
      self = it->second;
      observer = exchanges.observer;
    }
    const Outcome outcome = Judge(response->GetStatusCode(), response->Body(), transport_error_);
    if (observer) observer->OnRequestComplete(url_, outcome.result);
    // The request is moved out first so a later Abandon of this exchange finds nothing to release,
    // while the local still keeps it alive through HandleBizResponse and Release.
    std::shared_ptr<ParlaneSignalRequestBase> request = std::move(request_);
    request->HandleBizResponse(outcome.success, outcome.result, outcome.body);
    Release(std::move(request));
    {
      std::lock_guard<std::mutex> lock(exchanges.mu);
      // Erased only after HandleBizResponse and Release, so RequestsInFlight counts a request
      // until its handler has returned; notify_all wakes WaitForRequests.
      exchanges.live.erase(this);
      exchanges.idle.notify_all();
    }
    // The client is inside this very call: it goes in a task of its own.
    framework::host::PostTask([self] {});
  }

  // Ends the transfer unheard, then lets the request go the way a completed
  // one goes.
  void Abandon() {
    client_.reset();
    // Runs on the framework thread from CancelRequests, the same thread that delivers completions,
    // so it does not overlap an OnComplete.
    if (request_) Release(std::move(request_));
  }

 private:
  // The request is no longer in flight; what it keeps for its completion
  // goes while the SDK still holds it, then the SDK lets it go.
  static void Release(std::shared_ptr<ParlaneSignalRequestBase> request) {
    RequestAccess::State& state = RequestAccess::Of(request.get());
    state.in_flight = false;
    // in_flight is cleared before after_response runs, so the request can be Run again from then
    // on; after_response runs while the caller's shared pointer still holds the request.
    if (std::function<void()> after = std::move(state.after_response)) after();
  }

  std::shared_ptr<ParlaneSignalRequestBase> request_;
  std::string url_;
  std::string transport_error_;
  // Created on the framework looper with this exchange as delegate; owned here, so dropping the
  // exchange drops the client.
  std::unique_ptr<base::net::HttpClient> client_;
};

}  // namespace

ParlaneSignalRequestBase::ParlaneSignalRequestBase() : state_(std::make_unique<State>()) {}
ParlaneSignalRequestBase::~ParlaneSignalRequestBase() = default;

void ParlaneSignalRequestBase::OnResponseHeaders(int32_t status_code) { HandleResponseHeaders(status_code); }
// The base forwards headers to HandleResponseHeaders and the body to PrintResponseData; subclasses
// override those hooks rather than the transport callbacks.
void ParlaneSignalRequestBase::OnResponse(int32_t, const std::string& body) { PrintResponseData(body); }
void ParlaneSignalRequestBase::OnBadConnectionHint(int32_t, const std::string&) {}

void ParlaneSignalRequestBase::SetUrl(const std::string& url) { state_->url = url; }
void ParlaneSignalRequestBase::SetSubscribeToken(uint64_t token) { state_->subscribe_token = token; }
void ParlaneSignalRequestBase::SetMethod(int32_t method) { state_->method = method; }
void ParlaneSignalRequestBase::AddParams(const std::string& name, const std::string& value) {
  state_->params.emplace_back(name, value);
}
void ParlaneSignalRequestBase::SetBody(const std::string& body) {
  state_->has_body = true;
  state_->body = body;
}
void ParlaneSignalRequestBase::WithCommonParams(bool with) { state_->common_params = with; }
void ParlaneSignalRequestBase::AddHeader(const std::string& name, const std::string& value) {
  state_->headers.emplace_back(name, value);
}
void ParlaneSignalRequestBase::WithSign(bool with) { state_->sign = with; }
void ParlaneSignalRequestBase::WithToken(bool with) { state_->token = with; }
void ParlaneSignalRequestBase::WithAppUid(bool with) { state_->app_uid = with; }
// Bounds the exchange when shorter than the transport's own total time-out.
void ParlaneSignalRequestBase::SetTimeout(int32_t timeout_ms) { state_->timeout_ms = timeout_ms; }
void ParlaneSignalRequestBase::SetHighPriority(bool high) { state_->high_priority = high; }
void ParlaneSignalRequestBase::HandleResponseHeaders(int32_t) {}
void ParlaneSignalRequestBase::HandleBizResponse(bool, const Result&, const base::json::JsonValue&) {}
void ParlaneSignalRequestBase::PrintResponseData(const std::string&) {}
void ParlaneSignalRequestBase::PrintRequestBody(const std::string&) {}

bool ParlaneSignalRequestBase::Send() {
  State& state = *state_;
  // Only POST is sent, and a request already in flight cannot be sent again until its completion
  // has released it.
  if (state.in_flight || state.method != parlanesdk::kCGIRequestMethodPost) return false;
  // The request must be owned by a shared pointer, since the exchange holds a strong reference to
  // it until completion.
  std::shared_ptr<ParlaneSignalRequestBase> self = weak_from_this().lock();
  std::shared_ptr<base::threading::Looper> looper = framework::host::FrameworkLooper();
  if (!self || !looper) return false;

  // The login state is copied once, so uid, token, signing key and client version all come from
  // the same snapshot.
  const parlanesdk::host::LoginState login = parlanesdk::host::GetLoginState();
  const std::string body = state.has_body ? state.body : FormBody(state, login);
  std::unique_ptr<base::net::HttpRequest> request =
      base::net::CreateHttpRequest(state.url, base::net::kHttpMethodPost, false);
  if (!request) return false;
  // The form content type is set even when SetBody supplied a body of its own.
  request->SetBody(body, kFormContentType);
  request->SetTimeout(state.timeout_ms);
  if (state.app_uid) request->AddHeader("X-Parlane-Uid", login.uid);
  if (state.token) request->AddHeader("Authorization", "Bearer " + login.token);
  // The signature headers come after uid and token and before the request's own headers, and a
  // failed signature sends nothing.
  if (state.sign && !Sign("POST", PathOf(state.url), body, login.sign_key, request.get())) return false;
  for (const auto& header : state.headers) request->AddHeader(header.first, header.second);
  PrintRequestBody(body);

  auto exchange = std::make_shared<Exchange>(self, state.url);
  // Marked in flight before Start and cleared again if Start fails, so a failed send leaves the
  // request ready to be sent again.
  state.in_flight = true;
  if (exchange->Start(std::move(request), std::move(looper), exchange)) return true;
  state.in_flight = false;
  return false;
}

}  // namespace PARLANE_CGI

namespace parlanesdk {
namespace plugin {

ParlaneSignalRequest::ParlaneSignalRequest() = default;
ParlaneSignalRequest::~ParlaneSignalRequest() = default;

bool ParlaneSignalRequest::Run(Callback callback) {
  PARLANE_CGI::RequestAccess::State& state = PARLANE_CGI::RequestAccess::Of(this);
  // A request not owned by any shared pointer is refused here, before its callback is stored.
  if (state.in_flight || weak_from_this().expired()) return false;
  callback_ = std::move(callback);
  // The callback may hold the request itself: it is dropped while the SDK
  // still holds the request, so the two never keep each other alive.
  state.after_response = [this] { Callback done = std::move(callback_); };
  if (Send()) return true;
  // On failure the hook and the callback are both dropped here, so nothing the callback holds,
  // including this request, stays referenced.
  state.after_response = nullptr;
  Callback dropped = std::move(callback_);
  return false;
}

}  // namespace plugin

namespace utils {
namespace cgi {

std::string MakeCgiCommonUrlPath(const std::string& path) { return std::string("https://") + PARLANE_API_HOST + path; }

}  // namespace cgi
}  // namespace utils

namespace host {

namespace {

// The login state behind its own mutex, separate from the in-flight lock; SetLoginState replaces
// it whole and GetLoginState returns a copy.
struct Login {
  std::mutex mu;
  LoginState state;
};

Login& TheLogin() {
  static Login* login = new Login;
  return *login;
}

}  // namespace

void RequestObserver::OnRequestComplete(const std::string&, const PARLANE_CGI::Result&) {}

// Taken under the in-flight lock, which is where OnComplete reads it.
void SetRequestObserver(RequestObserver* observer) {
  std::lock_guard<std::mutex> lock(PARLANE_CGI::InFlight().mu);
  PARLANE_CGI::InFlight().observer = observer;
}

void SetLoginState(const LoginState& state) {
  std::lock_guard<std::mutex> lock(TheLogin().mu);
  TheLogin().state = state;
}

LoginState GetLoginState() {
  std::lock_guard<std::mutex> lock(TheLogin().mu);
  return TheLogin().state;
}

int RequestsInFlight() {
  std::lock_guard<std::mutex> lock(PARLANE_CGI::InFlight().mu);
  return static_cast<int>(PARLANE_CGI::InFlight().live.size());
}

bool WaitForRequests(std::chrono::milliseconds timeout) {
  // Refused on the framework thread, which would block the very completions it waits for. wait_for
  // with a predicate answers whether live became empty, so false means the timeout passed with
  // requests left.
  if (framework::host::IsFrameworkThread()) return false;
  auto& exchanges = PARLANE_CGI::InFlight();
  std::unique_lock<std::mutex> lock(exchanges.mu);
  return exchanges.idle.wait_for(lock, timeout, [&] { return exchanges.live.empty(); });
}

void CancelRequests() {
  framework::host::RunInFramework([] {
    std::map<PARLANE_CGI::Exchange*, std::shared_ptr<PARLANE_CGI::Exchange>> cancelled;
    {
      std::lock_guard<std::mutex> lock(PARLANE_CGI::InFlight().mu);
      // live is swapped out and waiters are woken at once, so RequestsInFlight reads zero and
      // OnComplete ignores these exchanges; abandoning happens outside the lock, so callbacks
      // dropped by Release run unlocked.
      cancelled.swap(PARLANE_CGI::InFlight().live);
      PARLANE_CGI::InFlight().idle.notify_all();
    }
    // Each exchange is destroyed with the local map when the lambda ends, after its request has
    // been let go.
    for (auto& entry : cancelled) entry.second->Abandon();
  });
}

}  // namespace host
}  // namespace parlanesdk
