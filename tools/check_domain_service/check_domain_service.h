// A local stand-in for the meeting service's check-domain interface: HTTPS on
// loopback, checking each request's login headers and signature the way the
// meeting service does, then answering by rules chosen per scanned link.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "parlane_test/https_server.h"

namespace check_domain {

inline constexpr char kPath[] = "/v2/common/scan/check-domain";
// How far a request's timestamp may lie from the service's clock.
inline constexpr std::int64_t kTimestampWindowSeconds = 300;
// The longest form body that is judged; a longer one is refused unread.
inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

// Unix seconds; the service reads its time from one of these.
using Clock = std::function<std::int64_t()>;

// Whom the service accepts.
struct Credentials {
  std::string uid;
  std::string token;
  std::string sign_key;
};

// The answer for links that start with `match` ("" matches every link).
struct Rule {
  std::string match;
  int status = 200;
  std::string body;   // sent as given
  int delay_ms = 0;   // wait this long before answering
  bool stall = false; // never answer; the connection stays open until Stop
  int trickle_ms = 0; // above 0: the body goes a byte at a time, this long apart
};

// Rules from JSON text: an array of objects with "match" (text, required),
// "status" (integer, default 200), "body" (a text is sent as it is, any other
// JSON value compactly), "delay_ms" (integer), "stall" (bool) and
// "trickle_ms" (integer).
bool ParseRules(const std::string& text, std::vector<Rule>* rules, std::string* error);

// The answer for links that no rule matches.
Rule NoRuleAnswer();

// One request and how it was answered.
struct Exchange {
  std::vector<std::pair<std::string, std::string>> form;  // decoded, in order
  std::string qrcode;
  int status = 0;
  std::string body;
  std::string verdict;  // "rule N" (from 1), "no rule", or why it was refused
};

// Lower-case hexadecimal HMAC-SHA256 of `data` keyed with `key`.
std::string HmacSha256Hex(const std::string& key, const std::string& data);

// The decoded pairs of an application/x-www-form-urlencoded body ("+" is a
// blank); false when a "%" escape is broken.
bool ParseForm(const std::string& body, std::vector<std::pair<std::string, std::string>>* form);

class CheckDomainService {
 public:
  // Without a clock the service reads the system's.
  CheckDomainService(const std::string& cert_pem_path, const std::string& key_pem_path, Credentials credentials,
                     std::vector<Rule> rules, Clock clock = nullptr);
  ~CheckDomainService();  // stops
  CheckDomainService(const CheckDomainService&) = delete;
  CheckDomainService& operator=(const CheckDomainService&) = delete;

  bool Start(std::string* error);
  // Ends every delay and stall and closes every connection.
  void Stop();
  std::uint16_t port() const;

  // Called for each exchange as its answer is decided (on a connection's thread).
  void SetObserver(std::function<void(const Exchange&)> observer);
  std::vector<Exchange> Exchanges() const;
  // Nonces held to refuse replays: those of accepted requests whose
  // timestamps are still inside the window (as of the last check).
  std::size_t RememberedNonces() const;

 private:
  parlane_test::HttpResponse Answer(const parlane_test::HttpRequest& request);
  parlane_test::HttpResponse AnswerTooLarge(const parlane_test::HttpRequest& request);
  // Records `exchange` refused with `status` and its verdict as the message.
  parlane_test::HttpResponse Refuse(Exchange exchange, int status);
  // The reason the request is refused, or "" when it may be answered.
  std::string Refusal(const parlane_test::HttpRequest& request, const Exchange& exchange, bool form_ok);
  void Record(const Exchange& exchange);

  parlane_test::HttpsServer server_;
  const Credentials credentials_;
  const std::vector<Rule> rules_;
  const Clock clock_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  // The nonces held, and the same with their requests' timestamps ordered by
  // time, so the ones that left the window are let go oldest first.
  std::set<std::string> nonces_;
  std::set<std::pair<std::int64_t, std::string>> nonces_by_time_;
  std::vector<Exchange> exchanges_;
  std::function<void(const Exchange&)> observer_;
};

}  // namespace check_domain
