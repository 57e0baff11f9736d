// A stand-in analytics collector for tests, benchmarks and demonstrations.
//
// It listens on 127.0.0.1, reads one upload frame per connection, decodes it
// with the collector's private key through the SDK's own codec, records every
// event in it (and, when asked, writes one JSON line per event), and answers
// each connection as scripted:
//   N         a reply frame with result code N (-128..127)
//   empty     no reply: close after reading the request
//   garbage   bytes that are no reply frame, then close
//   silent    no reply and no close for 15 s (past the client's time-out)
//   close     close at once, without reading the request
//   drop      reset the connection at once (no reply, no orderly close):
//             every attempt fails, as against a collector that is down
// Any answer but close and drop may carry a delay: "-1@200" answers -1 after 200 ms.
// Connection i takes answer i of the script; the last answer repeats.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tally_tools {

struct CollectorAnswer {
  enum Kind { kCode, kEmpty, kGarbage, kSilent, kClose, kDrop };
  Kind kind = kCode;
  int code = 0;
  int delay_ms = 0;
  std::string text;  // as written in the script
};

// Comma-separated answers as above; false (with the reason) on a bad token.
bool ParseAnswers(const std::string& script, std::vector<CollectorAnswer>* answers, std::string* error);

struct DecodedEvent {
  std::string event_code;
  std::map<std::string, std::string> params;
};

struct DecodedRequest {
  std::string app_key;
  std::string session_key;  // the 16 characters unwrapped from "tal_key"
  std::vector<DecodedEvent> events;
};

// Decodes one upload frame (length, socket request package, "\r\n").
bool DecodeRequestFrame(const std::string& frame, const std::string& private_key_pem, DecodedRequest* request,
                        std::string* error);

// A reply frame carrying `code`, encrypted under `session_key`.
std::string BuildResponseFrame(int code, const std::string& session_key);

// The parameters from an event record's query text.
std::map<std::string, std::string> ParseQueryText(const std::string& text);

struct CollectedEvent {
  DecodedEvent event;
  std::string answer;  // the script token that answered it
  bool accepted = false;  // whether the SDK counts that answer as a success
  uint64_t connection = 0;
};

class TestCollector {
 public:
  struct Options {
    std::string answers = "0";
    std::string json_path;  // one JSON line per event; "-" for standard output
    std::string private_key_path;  // default: the test key of the source tree
  };

  TestCollector();
  explicit TestCollector(Options options);
  ~TestCollector();
  TestCollector(const TestCollector&) = delete;
  TestCollector& operator=(const TestCollector&) = delete;

  // Listens on 127.0.0.1:port (0: an ephemeral port).
  bool Start(uint16_t port = 0, std::string* error = nullptr);
  // Closes the listener and every connection; joins all threads.
  void Stop();

  uint16_t port() const { return port_; }
  std::string endpoint() const;  // "127.0.0.1:PORT"
  bool SetAnswers(const std::string& script, std::string* error = nullptr);

  std::vector<CollectedEvent> Events() const;
  size_t AcceptedCount() const;
  size_t Connections() const { return connections_.load(); }
  // When each connection was accepted, in order.
  std::vector<std::chrono::steady_clock::time_point> ConnectionTimes() const;
  size_t DecodeErrors() const { return decode_errors_.load(); }
  // Waits until `done` holds (checked whenever something happens) or the time
  // runs out; the result of `done` at the end.
  bool WaitUntil(const std::function<bool()>& done, int timeout_ms) const;
  bool WaitForAccepted(size_t n, int timeout_ms) const;

 private:
  void AcceptLoop();
  void ConnectionLoop();
  void Serve(int fd, uint64_t index);
  bool ReadRequest(int fd, std::string* frame);
  bool Pause(int ms);
  void WriteLine(const std::string& line);
  void Notify();

  Options options_;
  std::string private_key_pem_;
  std::vector<CollectorAnswer> answers_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> connections_{0};
  std::atomic<size_t> decode_errors_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;

  mutable std::mutex mutex_;  // answers_, events_, connection_times_, queue_, output
  mutable std::condition_variable changed_;
  std::condition_variable queued_;
  std::deque<std::pair<int, uint64_t>> queue_;
  std::vector<CollectedEvent> events_;
  std::vector<std::chrono::steady_clock::time_point> connection_times_;
  FILE* out_ = nullptr;
};

}  // namespace tally_tools
