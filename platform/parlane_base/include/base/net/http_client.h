// HTTPS client over libcurl. Certificate checks are always on; see
// PARLANE_NET_CONNECT_TO, PARLANE_NET_CAFILE, PARLANE_NET_STALL_TIMEOUT and
// PARLANE_NET_TOTAL_TIMEOUT.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace base {
namespace threading {
class Looper;
}

namespace net {

enum HttpMethod : int {
  kHttpMethodGet = 1,
  kHttpMethodPost = 2,
};

class HttpRequest {
 public:
  HttpRequest(const std::string& url, HttpMethod method, bool follow_redirects);

  const std::string& GetUrl() const { return url_; }
  HttpMethod GetMethod() const { return method_; }
  // When true, a redirect answer is followed if the delegate's OnRedirects
  // agrees; when false it completes as it is.
  bool FollowRedirects() const { return follow_redirects_; }

  // The body of a POST and its "Content-Type".
  void SetBody(const std::string& body, const std::string& content_type);
  const std::string& GetBody() const { return body_; }
  const std::string& GetContentType() const { return content_type_; }
  // Further request headers, sent in the order added. A name or value that
  // holds CR, LF or NUL (or a name that is empty or holds ':') would change
  // the request's shape: such a request is never sent, it fails.
  void AddHeader(const std::string& name, const std::string& value);
  const std::vector<std::pair<std::string, std::string>>& GetHeaders() const { return headers_; }
  // A bound of the request's own on the whole exchange, when shorter than
  // PARLANE_NET_TOTAL_TIMEOUT; 0 (the default) or less: none.
  void SetTimeout(int32_t timeout_ms) { timeout_ms_ = timeout_ms; }
  int32_t GetTimeout() const { return timeout_ms_; }

 private:
  std::string url_;
  HttpMethod method_;
  bool follow_redirects_;
  std::string body_;
  std::string content_type_;
  std::vector<std::pair<std::string, std::string>> headers_;
  int32_t timeout_ms_ = 0;
};

// `follow_redirects` as HttpRequest::FollowRedirects. Null for a method that
// does not exist.
std::unique_ptr<HttpRequest> CreateHttpRequest(const std::string& url, HttpMethod method,
                                               bool follow_redirects);

class HttpResponse {
 public:
  HttpResponse(std::string url, int status_code, std::multimap<std::string, std::string> headers,
               std::string body);

  // The address this answer came from.
  const std::string& GetUrl() const { return url_; }
  // HTTP status; 0 when no answer arrived (the transfer failed).
  int GetStatusCode() const { return status_code_; }
  // Header names in lower case.
  const std::multimap<std::string, std::string>& GetHeaders() const { return headers_; }
  // A copy of the body bytes, possibly empty.
  std::string GetBody() const { return body_; }
  const std::string& Body() const { return body_; }

 private:
  std::string url_;
  int status_code_;
  std::multimap<std::string, std::string> headers_;
  std::string body_;
};

// Name resolution hook: addresses (numeric text) for a host name. An empty
// answer leaves the name to the system resolver.
class DnsResolver {
 public:
  virtual ~DnsResolver() = default;
  virtual std::vector<std::string> Resolve(const std::string& host) = 0;
};

class HttpClient {
 public:
  // Every call arrives on the looper the client was created with. Pointers
  // are valid during the call only.
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnResponseHeaders(HttpClient* client, HttpResponse* response);
    virtual void OnResponse(HttpClient* client, HttpResponse* response);
    // The last call of every executed request. A request that failed before
    // an answer arrived completes with status 0, after OnBadConnectionHint.
    virtual void OnComplete(HttpClient* client, HttpResponse* response);
    // The transfer failed (connect, TLS, certificate, stall, broken
    // connection; a body or headers of more than 1 MiB are given up with
    // CURLE_FILESIZE_EXCEEDED, 63; an exchange past its total time-out with
    // CURLE_OPERATION_TIMEDOUT, 28; a request with a header that cannot be
    // sent safely with CURLE_BAD_FUNCTION_ARGUMENT, 43, and nothing sent):
    // `code` is the transport error code (never 0), `detail` its text.
    virtual void OnBadConnectionHint(HttpClient* client, const HttpRequest* request, int32_t code,
                                     const std::string& detail);
    // A redirect answer of a request that follows redirects: true follows it.
    virtual bool OnRedirects(HttpClient* client, HttpResponse* response);
  };

  virtual ~HttpClient() = default;

  // Starts the request. True: it will end in exactly one OnComplete (unless
  // the client is destroyed first, which cancels it silently). False: nothing
  // will be called (no request, not an https address, client shut down).
  virtual bool Execute(std::unique_ptr<HttpRequest> request) = 0;
};

// `delegate` must outlive the client. `resolver` may be empty.
std::unique_ptr<HttpClient> CreateHttpClient(std::shared_ptr<threading::Looper> looper,
                                             HttpClient::Delegate* delegate,
                                             std::shared_ptr<DnsResolver> resolver);

}  // namespace net
}  // namespace base
