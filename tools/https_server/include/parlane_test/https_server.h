// An HTTPS/1.1 server on 127.0.0.1 with an ephemeral port: a thread per
// connection, one request per connection, handlers chosen by exact path.
// Request bodies are read by their Content-Length; chunked bodies are not
// decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace parlane_test {

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::string query;   // without '?'
  std::map<std::string, std::string> headers;  // names in lower case; the last of a repeated name
  // Every header line in the order received, names in lower case: a peer
  // that must notice a repeated name looks here.
  std::vector<std::pair<std::string, std::string>> header_fields;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the body is streamed from this file instead (for large bodies).
  std::string file_path;
  // Stalls: the connection stays open and silent until the server stops.
  bool stall_before_headers = false;
  std::int64_t stall_after_body_bytes = -1;  // after the headers and this many body bytes
  // No length is declared and `body` is sent again and again until the
  // client goes away or the server stops: an answer that never ends.
  bool endless = false;
  // Body sent in chunks of this size with this pause between them.
  std::size_t chunk_size = 64 * 1024;
  int chunk_delay_ms = 0;
};

using Handler = std::function<HttpResponse(const HttpRequest&)>;

class HttpsServer {
 public:
  HttpsServer(std::string cert_pem_path, std::string key_pem_path);
  ~HttpsServer();  // stops
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Listens on 127.0.0.1 with a port of the system's choosing.
  bool Start(std::string* error);
  // Ends every stall, closes every connection and joins every thread.
  void Stop();

  std::uint16_t port() const { return port_; }
  // "https://HOST:PORT" + path.
  std::string Url(const std::string& path, const std::string& host = "localhost") const;

  // Handler for one exact path (query ignored); replaces an earlier one.
  void Handle(const std::string& path, Handler handler);
  // For paths without a handler; by default a 404.
  void SetFallback(Handler handler);
  // A request that declares a body longer than `max_bytes` is answered as
  // soon as its headers are read, without reading the body: by `too_large`
  // (handed the request with an empty body), or a plain 413 when that is
  // empty; the connection is then closed. 0, the default, sets no limit.
  void SetBodyLimit(std::size_t max_bytes, Handler too_large = nullptr);
  // Requests whose headers were read, per path.
  int RequestCount(const std::string& path) const;

 private:
  struct Impl;
  std::string cert_;
  std::string key_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlane_test
