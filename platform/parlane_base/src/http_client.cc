#include "base/net/http_client.h"

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <thread>

#include "base/threading/looper.h"
#include "net_common.h"

namespace base {
namespace net {

HttpRequest::HttpRequest(const std::string& url, HttpMethod method, bool follow_redirects)
    : url_(url), method_(method), follow_redirects_(follow_redirects) {}

void HttpRequest::SetBody(const std::string& body, const std::string& content_type) {
  body_ = body;
  content_type_ = content_type;
}

void HttpRequest::AddHeader(const std::string& name, const std::string& value) { headers_.emplace_back(name, value); }

std::unique_ptr<HttpRequest> CreateHttpRequest(const std::string& url, HttpMethod method, bool follow_redirects) {
  if (method != kHttpMethodGet && method != kHttpMethodPost) return nullptr;
  return std::make_unique<HttpRequest>(url, method, follow_redirects);
}

HttpResponse::HttpResponse(std::string url, int status_code, std::multimap<std::string, std::string> headers,
                           std::string body)
    : url_(std::move(url)), status_code_(status_code), headers_(std::move(headers)), body_(std::move(body)) {}

void HttpClient::Delegate::OnResponseHeaders(HttpClient*, HttpResponse*) {}
void HttpClient::Delegate::OnResponse(HttpClient*, HttpResponse*) {}
void HttpClient::Delegate::OnComplete(HttpClient*, HttpResponse*) {}
void HttpClient::Delegate::OnBadConnectionHint(HttpClient*, const HttpRequest*, int32_t, const std::string&) {}
bool HttpClient::Delegate::OnRedirects(HttpClient*, HttpResponse*) { return true; }

namespace {

constexpr int kMaxRedirects = 10;

// What the client keeps of one answer: its body, and its headers, each up to
// this many bytes. Its callers ask for small JSON documents; an answer that
// never ends must not take the process's memory with it.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// What the looper-side callbacks need of the client. The client clears
// `alive` (under `mu`) when it goes, so no queued callback reaches a
// destroyed client or delegate; callbacks run under `mu`.
struct ClientState {
  std::recursive_mutex mu;
  bool alive = true;
  HttpClient* client = nullptr;
  HttpClient::Delegate* delegate = nullptr;
  std::shared_ptr<threading::Looper> looper;
  std::shared_ptr<DnsResolver> resolver;
};

// One HTTP exchange (a request, or one hop of its redirects) on a thread.
struct Hop {
  std::unique_ptr<HttpRequest> request;
  std::string url;
  int redirects = 0;
  // The whole exchange, redirects followed included, ends by `deadline`;
  // `bound` is the time-out it came from.
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds bound{0};
  std::atomic<bool> abort{false};
  std::atomic<bool> finished{false};
  std::thread thread;

  // Results, read on the looper once `finished`.
  CURLcode code = CURLE_OK;
  std::string detail;
  int status = 0;
  std::string redirect_url;
  std::multimap<std::string, std::string> headers;
  std::string body;
  std::size_t header_bytes = 0;
  bool too_large = false;

  // False, and the answer dropped, when `n` more bytes on top of `*kept`
  // would pass the bound; libcurl then ends the transfer.
  bool Keep(std::size_t* kept, std::size_t n) {
    if (n > kMaxAnswerBytes - *kept) {
      too_large = true;
      std::string().swap(body);
      headers.clear();
      return false;
    }
    *kept += n;
    return true;
  }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  std::size_t kept = hop->body.size();
  if (!hop->Keep(&kept, size * count)) return 0;
  hop->body.append(data, size * count);
  return size * count;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  if (!hop->Keep(&hop->header_bytes, size * count)) return 0;
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    hop->headers.clear();  // a new answer (after 100 Continue, for instance)
  } else {
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      std::size_t value = line.find_first_not_of(" \t", colon + 1);
      hop->headers.emplace(name, value == std::string::npos ? std::string() : line.substr(value));
    }
  }
  return size * count;
}

// The headers `request` sends as name and value: a POST states its content
// type first, then come the request's own.
std::vector<std::pair<std::string, std::string>> SentHeaders(const HttpRequest& request) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (request.GetMethod() == kHttpMethodPost) headers.emplace_back("Content-Type", request.GetContentType());
  headers.insert(headers.end(), request.GetHeaders().begin(), request.GetHeaders().end());
  return headers;
}

// "" when every header of `request` can be sent as it is; otherwise why not,
// naming the header. A CR or LF would end the header line early and start
// one of the sender's choosing; libcurl would cut a NUL short silently.
std::string RefusedHeader(const HttpRequest& request) {
  const auto printable = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\r') {
        out += "\\r";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\0') {
        out += "\\0";
      } else {
        out += c;
      }
    }
    return out;
  };
  const auto unsafe = [](const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; };
  for (const auto& header : SentHeaders(request)) {
    if (header.first.empty() || unsafe(header.first) || header.first.find(':') != std::string::npos) {
      return "refused header name \"" + printable(header.first) + "\": not a valid header name";
    }
    if (unsafe(header.second)) {
      return "refused header \"" + header.first + "\": its value holds CR, LF or NUL";
    }
  }
  return std::string();
}

// The headers for libcurl; a POST also asks for no "100-continue" round trip.
curl_slist* RequestHeaders(const HttpRequest& request) {
  std::vector<std::string> lines;
  for (const auto& header : SentHeaders(request)) lines.push_back(header.first + ": " + header.second);
  if (request.GetMethod() == kHttpMethodPost) lines.push_back("Expect:");
  curl_slist* list = nullptr;
  for (const std::string& line : lines) {
    curl_slist* longer = curl_slist_append(list, line.c_str());
    if (!longer) break;  // out of memory: what fitted is sent
    list = longer;
  }
  return list;
}

class HttpClientImpl : public HttpClient {
 public:
  HttpClientImpl(std::shared_ptr<threading::Looper> looper, Delegate* delegate,
                 std::shared_ptr<DnsResolver> resolver)
      : state_(std::make_shared<ClientState>()) {
    state_->client = this;
    state_->delegate = delegate;
    state_->looper = std::move(looper);
    state_->resolver = std::move(resolver);
  }

  ~HttpClientImpl() override {
    {
      std::lock_guard<std::recursive_mutex> lock(state_->mu);
      state_->alive = false;
      state_->delegate = nullptr;
      state_->client = nullptr;
    }
    std::list<std::shared_ptr<Hop>> hops;
    {
      std::lock_guard<std::mutex> lock(hops_mu_);
      hops.swap(hops_);
    }
    for (auto& hop : hops) hop->abort = true;
    for (auto& hop : hops) internal::JoinOrDetach(hop->thread);
  }

  bool Execute(std::unique_ptr<HttpRequest> request) override {
    if (!request || !state_->looper || !state_->delegate) return false;
    if (!internal::IsAllowedUrl(request->GetUrl())) return false;
    std::string url = request->GetUrl();
    std::chrono::milliseconds bound = std::chrono::seconds(internal::TotalTimeoutSeconds());
    if (request->GetTimeout() > 0) bound = std::min(bound, std::chrono::milliseconds(request->GetTimeout()));
    return StartHop(state_, std::move(request), url, 0, std::chrono::steady_clock::now() + bound, bound);
  }

 private:
  // Starts one exchange; `state` must be alive (checked by the caller).
  static bool StartHop(const std::shared_ptr<ClientState>& state, std::unique_ptr<HttpRequest> request,
                       const std::string& url, int redirects, std::chrono::steady_clock::time_point deadline,
                       std::chrono::milliseconds bound) {
    auto* self = static_cast<HttpClientImpl*>(state->client);
    auto hop = std::make_shared<Hop>();
    hop->request = std::move(request);
    hop->url = url;
    hop->redirects = redirects;
    hop->deadline = deadline;
    hop->bound = bound;
    std::lock_guard<std::mutex> lock(self->hops_mu_);
    self->ReapLocked();
    std::weak_ptr<ClientState> weak = state;
    std::vector<std::string> resolved;
    if (state->resolver) resolved = state->resolver->Resolve(internal::HostOf(url));
    try {
      hop->thread = std::thread([hop, weak, resolved] { Run(hop, weak, resolved); });
    } catch (const std::system_error&) {
      return false;
    }
    self->hops_.push_back(hop);
    return true;
  }

  void ReapLocked() {
    for (auto it = hops_.begin(); it != hops_.end();) {
      if ((*it)->finished) {
        internal::JoinOrDetach((*it)->thread);
        it = hops_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void Run(std::shared_ptr<Hop> hop, std::weak_ptr<ClientState> weak, std::vector<std::string> resolved) {
    const std::string refused = RefusedHeader(*hop->request);
    if (!refused.empty()) {
      hop->code = CURLE_BAD_FUNCTION_ARGUMENT;
      hop->detail = refused;
    } else {
      internal::Transfer transfer(hop->url, &hop->abort, resolved);
      transfer.SetDeadline(hop->deadline, hop->bound);
      if (!transfer.ok()) {
        hop->code = CURLE_FAILED_INIT;
        hop->detail = transfer.setup_error();
      } else {
        CURL* curl = transfer.handle();
        curl_slist* headers = RequestHeaders(*hop->request);
        if (hop->request->GetMethod() == kHttpMethodPost) {
          curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop->request->GetBody().size()));
          curl_easy_setopt(curl, CURLOPT_POSTFIELDS, hop->request->GetBody().c_str());
        } else {
          curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, hop.get());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, hop.get());
        hop->code = transfer.Perform(&hop->detail);
        if (hop->too_large) {
          hop->code = CURLE_FILESIZE_EXCEEDED;
          hop->detail = "the answer passes the bound of " + std::to_string(kMaxAnswerBytes) + " bytes";
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        hop->status = hop->code == CURLE_OK ? static_cast<int>(status) : 0;
        char* location = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
          hop->redirect_url = location;
        }
        curl_slist_free_all(headers);
      }
    }
    if (hop->abort) {
      hop->finished = true;
      return;  // the client is going away; nobody is told
    }
    std::shared_ptr<ClientState> state = weak.lock();
    if (state) {
      state->looper->PostTask([hop, weak] { Deliver(hop, weak); });
    }
    hop->finished = true;
  }

  // On the looper: tell the delegate how the exchange ended.
  static void Deliver(std::shared_ptr<Hop> hop, std::weak_ptr<ClientState> weak) {
    std::shared_ptr<ClientState> state = weak.lock();
    if (!state) return;
    std::lock_guard<std::recursive_mutex> lock(state->mu);
    if (!state->alive) return;
    HttpClient* client = state->client;
    Delegate* delegate = state->delegate;

    if (hop->code != CURLE_OK) {
      delegate->OnBadConnectionHint(client, hop->request.get(), static_cast<int32_t>(hop->code), hop->detail);
      if (!state->alive) return;
      HttpResponse failed(hop->url, 0, {}, std::move(hop->body));
      state->delegate->OnComplete(client, &failed);
      return;
    }

    HttpResponse response(hop->url, hop->status, hop->headers, std::move(hop->body));
    const bool is_redirect = hop->status >= 300 && hop->status < 400 && !hop->redirect_url.empty();
    if (is_redirect && hop->request->FollowRedirects() && hop->redirects < kMaxRedirects &&
        internal::IsAllowedUrl(hop->redirect_url)) {
      if (delegate->OnRedirects(client, &response)) {
        if (!state->alive) return;
        if (StartHop(state, std::move(hop->request), hop->redirect_url, hop->redirects + 1, hop->deadline, hop->bound)) {
          return;
        }
      }
      if (!state->alive) return;
    }
    state->delegate->OnResponseHeaders(client, &response);
    if (!state->alive) return;
    state->delegate->OnResponse(client, &response);
    if (!state->alive) return;
    state->delegate->OnComplete(client, &response);
  }

  std::shared_ptr<ClientState> state_;
  std::mutex hops_mu_;
  std::list<std::shared_ptr<Hop>> hops_;
};

}  // namespace

std::unique_ptr<HttpClient> CreateHttpClient(std::shared_ptr<threading::Looper> looper,
                                             HttpClient::Delegate* delegate,
                                             std::shared_ptr<DnsResolver> resolver) {
  if (!looper || !delegate) return nullptr;
  internal::EnsureCurlGlobal();
  return std::make_unique<HttpClientImpl>(std::move(looper), delegate, std::move(resolver));
}

}  // namespace net
}  // namespace base
