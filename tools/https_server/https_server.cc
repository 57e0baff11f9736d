/*
 * A small HTTPS server for tests that listens on a loopback port the system picks and answers
 * exactly one request per connection before closing it. One thread polls the listening socket and
 * starts a thread per accepted connection; that thread does the TLS handshake, reads the request,
 * picks a handler by exact path (or the fallback, or the too-large handler) and writes the
 * response. Everything the threads share (handlers, limits, counts, open sockets, the connection
 * list and the stopping flag) sits in Impl under one mutex. Stop wakes every waiter, shuts down
 * open sockets and joins every thread.
 */
#include "parlane_test/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace parlane_test {

namespace {

// The header read gives up once more than this has arrived without a blank line; the check runs
// before each read, so up to one 16 KiB buffer more can be held.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

// Any status not listed still goes out with its number, only with the phrase "Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// ASCII-only lowering, used to make header names compare without regard to case.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

struct HttpsServer::Impl {
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  // Stop writes one byte into the write end so the accept loop's poll returns.
  int wake_pipe[2] = {-1, -1};
  std::thread accept_thread;

  mutable std::mutex mu;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::map<std::string, Handler> handlers;
  Handler fallback;
  std::size_t body_limit = 0;  // 0: none
  Handler too_large;
  std::map<std::string, int> counts;
  std::set<int> open_fds;
  // The flag is shared so the connection thread keeps its own reference after the Connection is
  // moved into the list.
  struct Connection {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  };
  std::list<Connection> connections;

  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }

  void AcceptLoop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      // Failed accepts are skipped and polling goes on.
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      // Checked under the lock because Stop shuts down the open sockets under it; a socket added
      // after that would never be shut down.
      if (stopping) {
        ::close(fd);
        return;
      }
      // Finished connections are joined as new ones come, so a long-running
      // service does not pile up threads.
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done->load()) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      // Registered before the thread starts so Stop can shut it down from the first byte.
      open_fds.insert(fd);
      Connection connection;
      auto done = connection.done;
      connection.thread = std::thread([this, fd, done] {
        Serve(fd);
        done->store(true);
      });
      connections.push_back(std::move(connection));
    }
  }

  // Each SSL_write is capped at 1 MiB so the size fits an int; partial writes are resumed and any
  // error gives false.
  bool WriteAll(SSL* ssl, const char* data, std::size_t size) {
    while (size > 0) {
      int n = SSL_write(ssl, data, static_cast<int>(size > (1 << 20) ? (1 << 20) : size));
      if (n <= 0) return false;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Waits until the server stops or `ms` passed; true when stopping.
  bool WaitStop(int ms) {
    std::unique_lock<std::mutex> lock(mu);
    if (ms < 0) {
      stop_cv.wait(lock, [&] { return stopping; });
      return true;
    }
    // The predicate is checked first, so with ms 0 this returns at once, and true if stopping is
    // already set.
    return stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }

  enum class Read { kFailed, kComplete, kTooLarge };

  // Only bytes that arrived with the header count as body when there is no Content-Length. With
  // "Content-Length: 10" and 15 body bytes read along with the header, resize trims the body to
  // 10.
  Read ReadRequest(SSL* ssl, HttpRequest* request) {
    std::string data;
    char buffer[16 * 1024];
    std::size_t header_end = std::string::npos;
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (data.size() > kMaxHeaderBytes) return Read::kFailed;
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return Read::kFailed;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    std::istringstream head(data.substr(0, header_end));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream request_line(line);
    std::string version;
    request_line >> request->method >> request->target >> version;
    if (request->method.empty() || request->target.empty()) return Read::kFailed;
    // "/a?b=1" gives path "/a" and query "b=1"; without "?" the path is the whole target and the
    // query is empty.
    const std::size_t q = request->target.find('?');
    request->path = request->target.substr(0, q);
    request->query = q == std::string::npos ? std::string() : request->target.substr(q + 1);
    while (std::getline(head, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t colon = line.find(':');
      // Lines without a colon are ignored.
      if (colon == std::string::npos) continue;
      const std::size_t value = line.find_first_not_of(" \t", colon + 1);
      std::string name = Lower(line.substr(0, colon));
      std::string text = value == std::string::npos ? "" : line.substr(value);
      // A repeated header keeps its last value in the map, while header_fields keeps every field
      // in arrival order.
      request->headers[name] = text;
      request->header_fields.emplace_back(std::move(name), std::move(text));
    }
    request->body = data.substr(header_end + 4);
    auto length = request->headers.find("content-length");
    if (length != request->headers.end()) {
      // A length that is not a number parses as 0, so no body is read.
      const std::size_t wanted = std::strtoul(length->second.c_str(), nullptr, 10);
      std::size_t limit = 0;
      {
        std::lock_guard<std::mutex> lock(mu);
        limit = body_limit;
      }
      // Judged from the declared length alone, so an oversized body costs
      // neither the memory nor the time to read it.
      if (limit > 0 && wanted > limit) {
        request->body.clear();
        return Read::kTooLarge;
      }
      while (request->body.size() < wanted) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return Read::kFailed;
        request->body.append(buffer, static_cast<std::size_t>(n));
      }
      request->body.resize(wanted);
    }
    return Read::kComplete;
  }

  // Sends nothing at all for stall_before_headers or a file that cannot be opened. An endless body
  // repeats until a write fails or Stop, with no Content-Length.
  void Respond(SSL* ssl, const HttpResponse& response) {
    if (response.stall_before_headers) {
      WaitStop(-1);
      return;
    }
    std::ifstream file;
    std::int64_t length = static_cast<std::int64_t>(response.body.size());
    if (!response.file_path.empty()) {
      file.open(response.file_path, std::ios::binary | std::ios::ate);
      if (!file) return;
      length = static_cast<std::int64_t>(file.tellg());
      file.seekg(0);
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    bool has_length = false;
    for (const auto& header : response.headers) {
      head += header.first + ": " + header.second + "\r\n";
      if (Lower(header.first) == "content-length") has_length = true;
    }
    // A Content-Length set by the handler is kept; otherwise the body's or the file's size is
    // added.
    if (!has_length && !response.endless) head += "Content-Length: " + std::to_string(length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (!WriteAll(ssl, head.data(), head.size())) return;
    if (response.endless) {
      if (response.body.empty()) return;
      while (WriteAll(ssl, response.body.data(), response.body.size())) {
        if (WaitStop(response.chunk_delay_ms > 0 ? response.chunk_delay_ms : 0)) return;
      }
      return;
    }

    // With length 100, chunk 64 and stall_after_body_bytes 30, the first pass sends min(64, 30) =
    // 30 bytes, and the next pass finds sent >= 30 and waits for Stop.
    const std::size_t chunk = response.chunk_size ? response.chunk_size : 64 * 1024;
    std::string buffer(chunk, '\0');
    std::int64_t sent = 0;
    while (sent < length) {
      if (response.stall_after_body_bytes >= 0 && sent >= response.stall_after_body_bytes) {
        WaitStop(-1);
        return;
      }
      std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(length - sent, static_cast<std::int64_t>(chunk)));
      if (response.stall_after_body_bytes >= 0) {
        n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(n), response.stall_after_body_bytes - sent));
      }
      const char* data = nullptr;
      if (file.is_open()) {
        file.read(&buffer[0], static_cast<std::streamsize>(n));
        if (static_cast<std::size_t>(file.gcount()) != n) return;
        data = buffer.data();
      } else {
        data = response.body.data() + sent;
      }
      if (!WriteAll(ssl, data, n)) return;
      sent += static_cast<std::int64_t>(n);
      // The delay falls only between chunks, never after the last one.
      if (response.chunk_delay_ms > 0 && sent < length && WaitStop(response.chunk_delay_ms)) return;
    }
  }

  // Requests are counted by path even when too large or unmatched; reads that fail are not
  // counted.
  void Serve(int fd) {
    SSL* ssl = SSL_new(ctx);
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
      HttpRequest request;
      const Read read = ReadRequest(ssl, &request);
      if (read != Read::kFailed) {
        Handler handler;
        {
          std::lock_guard<std::mutex> lock(mu);
          ++counts[request.path];
          if (read == Read::kTooLarge) {
            handler = too_large;
          } else {
            auto it = handlers.find(request.path);
            handler = it != handlers.end() ? it->second : fallback;
          }
        }
        HttpResponse response;
        if (handler) {
          // The handler is copied under the lock but called outside it, so a slow handler does not
          // block other connections or Stop.
          response = handler(request);
        } else if (read == Read::kTooLarge) {
          response.status = 413;
          response.body = "body too large";
        } else {
          response.status = 404;
          response.body = "not found";
        }
        Respond(ssl, response);
        SSL_shutdown(ssl);
      }
    }
    // Clears this thread's OpenSSL error queue so failures do not carry over.
    ERR_clear_error();
    if (ssl) SSL_free(ssl);
    // Erasing and closing under the lock keeps Stop from shutting down a descriptor number that
    // the system has already reused.
    std::lock_guard<std::mutex> lock(mu);
    open_fds.erase(fd);
    ::close(fd);
  }
};

HttpsServer::HttpsServer(std::string cert_pem_path, std::string key_pem_path)
    : cert_(std::move(cert_pem_path)), key_(std::move(key_pem_path)), impl_(std::make_unique<Impl>()) {}

HttpsServer::~HttpsServer() { Stop(); }

bool HttpsServer::Start(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (impl_->listen_fd >= 0) return fail("already started");
  // A client that hangs up must not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  impl_->ctx = SSL_CTX_new(TLS_server_method());
  if (!impl_->ctx) return fail("SSL_CTX_new failed");
  if (SSL_CTX_use_certificate_chain_file(impl_->ctx, cert_.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(impl_->ctx, key_.c_str(), SSL_FILETYPE_PEM) != 1) {
    ERR_clear_error();
    return fail("cannot load " + cert_ + " / " + key_);
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 lets the system choose; getsockname then reads back the chosen port.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return fail(std::string("bind/listen: ") + std::strerror(errno));
  }
  if (::pipe2(impl_->wake_pipe, O_CLOEXEC) != 0) {
    ::close(fd);
    return fail("pipe failed");
  }
  impl_->listen_fd = fd;
  port_ = ntohs(addr.sin_port);
  impl_->accept_thread = std::thread([this] { impl_->AcceptLoop(); });
  return true;
}

// Does nothing before Start or after a Stop. The order matters: shutting the sockets down fails
// blocked reads and writes, the notify ends stalls and delays, and the pipe byte ends the poll.
void HttpsServer::Stop() {
  if (impl_->listen_fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  impl_->stop_cv.notify_all();
  char byte = 1;
  (void)!::write(impl_->wake_pipe[1], &byte, 1);
  // The accept thread is joined first so nothing more is added to the list.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  std::list<Impl::Connection> connections;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    connections.swap(impl_->connections);
  }
  // Joined outside the lock, since each finishing Serve takes the mutex.
  for (Impl::Connection& c : connections) c.thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake_pipe[0]);
  ::close(impl_->wake_pipe[1]);
  impl_->listen_fd = -1;
}

std::string HttpsServer::Url(const std::string& path, const std::string& host) const {
  // The port is the bound one, so this is meaningful only after Start succeeded.
  return "https://" + host + ":" + std::to_string(port_) + path;
}

void HttpsServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Paths match exactly, without the query; registering a path again replaces its handler.
  impl_->handlers[path] = std::move(handler);
}

void HttpsServer::SetFallback(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

void HttpsServer::SetBodyLimit(std::size_t max_bytes, Handler too_large) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->body_limit = max_bytes;
  impl_->too_large = std::move(too_large);
}

int HttpsServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->counts.find(path);
  return it == impl_->counts.end() ? 0 : it->second;
}

}  // namespace parlane_test
