/*
 * Serves one path of a TLS test server that checks signed form posts and answers them from
 * configured rules. Answer parses the form, then Refusal applies a fixed order of checks: method,
 * target, content type, single headers, form shape, token, uid, timestamp window, nonce format,
 * HMAC signature and finally nonce replay. A failed check becomes a JSON refusal through Refuse; a
 * passing request gets the first rule whose match is a prefix of its qrcode field. Every outcome,
 * refusal or answer, goes through Record, which keeps it under mu_ and hands it to the observer.
 * mu_ also guards the remembered nonces, and stopping_ lets Stop end a rule's delay early.
 */
#include "check_domain_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <ctime>
#include <thread>

#include <nlohmann/json.hpp>

#include "parlane_test/hex.h"

namespace check_domain {

namespace {

// Value of one hex digit in either case, or -1 for any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' becomes a blank and "%XY" a byte. A '%' without two following hex digits
// fails the whole text; e.g. "a%4" fails since i + 2 reaches the end.
bool Decode(const std::string& text, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out->push_back(' ');
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      out->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out->push_back(text[i]);
    }
  }
  return true;
}

// The lookups pass lower-case names, so header keys are matched as stored in that form.
std::string Header(const parlane_test::HttpRequest& request, const std::string& name) {
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

// Compared without an early exit, so the time taken tells nothing of how much
// of a secret matched.
bool SameSecret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// The headers that the check reads: sent twice, which one was judged would be
// a guess. As the refusal names them.
constexpr const char* kSingleHeaders[] = {"Authorization", "X-Parlane-Uid", "X-Parlane-Timestamp", "X-Parlane-Nonce",
                                          "X-Parlane-Sign"};

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  const std::size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Exactly size characters, each 0-9 or a-f; upper case is refused.
bool IsLowerHex(const std::string& text, std::size_t size) {
  if (text.size() != size) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Unix seconds from decimal digits only (no sign, no blanks).
bool ParseSeconds(const std::string& text, std::int64_t* seconds) {
  // At most 12 digits, so the value stays below 10^12 and cannot overflow.
  if (text.empty() || text.size() > 12) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *seconds = value;
  return true;
}

// Compact JSON; bytes from the request that are not UTF-8 become U+FFFD
// instead of an exception.
std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

parlane_test::HttpResponse JsonResponse(int status, const std::string& body) {
  parlane_test::HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "application/json");
  response.body = body;
  return response;
}

}  // namespace

// HMAC-SHA-256 gives 32 bytes, returned as 64 lower-case hex characters.
std::string HmacSha256Hex(const std::string& key, const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), digest, &size);
  return parlane_test::LowerHex(digest, size);
}

// Splits at '&' and then at the first '='. Empty pieces, as from "a=1&&b=2" or a trailing '&', are
// skipped, a piece without '=' gives an empty value, and one bad escape fails the whole body.
bool ParseForm(const std::string& body, std::vector<std::pair<std::string, std::string>>* form) {
  form->clear();
  if (body.empty()) return true;
  std::size_t at = 0;
  while (at <= body.size()) {
    std::size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(at, end - at);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      std::string name;
      std::string value;
      if (!Decode(pair.substr(0, eq), &name)) return false;
      if (eq != std::string::npos && !Decode(pair.substr(eq + 1), &value)) return false;
      form->emplace_back(std::move(name), std::move(value));
    }
    at = end + 1;
  }
  return true;
}

bool ParseRules(const std::string& text, std::vector<Rule>* rules, std::string* error) {
  rules->clear();
  // Parsed without exceptions; malformed text becomes a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    *error = "the rules are not a JSON array";
    return false;
  }
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const nlohmann::json& item = doc[i];
    // Rules are numbered from 1 in the error text, e.g. "rule 2: ".
    const std::string where = "rule " + std::to_string(i + 1) + ": ";
    if (!item.is_object() || !item.contains("match") || !item["match"].is_string()) {
      *error = where + "needs a text \"match\"";
      return false;
    }
    Rule rule;
    rule.match = item["match"].get<std::string>();
    if (item.contains("status")) {
      if (!item["status"].is_number_integer() || item["status"].get<int>() < 100 || item["status"].get<int>() > 599) {
        *error = where + "\"status\" must be an HTTP status";
        return false;
      }
      rule.status = item["status"].get<int>();
    }
    if (item.contains("body")) {
      // A string body is kept as it is; any other JSON value is stored as its compact text.
      rule.body = item["body"].is_string() ? item["body"].get<std::string>() : item["body"].dump();
    }
    for (const auto& [key, field] : {std::pair<const char*, int*>{"delay_ms", &rule.delay_ms},
                                     std::pair<const char*, int*>{"trickle_ms", &rule.trickle_ms}}) {
      if (!item.contains(key)) continue;
      const nlohmann::json& ms = item[key];
      // Checked as long long before the int read, so values too large for int are refused rather
      // than narrowed.
      if (!ms.is_number_integer() || ms.get<long long>() < 0 || ms.get<long long>() > 600000) {
        *error = where + "\"" + key + "\" must be 0 to 600000";
        return false;
      }
      *field = ms.get<int>();
    }
    if (item.contains("stall")) {
      if (!item["stall"].is_boolean()) {
        *error = where + "\"stall\" must be true or false";
        return false;
      }
      rule.stall = item["stall"].get<bool>();
    }
    rules->push_back(std::move(rule));
  }
  return true;
}

// Only the body is set; the status stays at the Rule default.
Rule NoRuleAnswer() {
  Rule rule;
  rule.body = R"({"code":404001,"msg":"no rule for this link"})";
  return rule;
}

CheckDomainService::CheckDomainService(const std::string& cert_pem_path, const std::string& key_pem_path,
                                       Credentials credentials, std::vector<Rule> rules, Clock clock)
    : server_(cert_pem_path, key_pem_path),
      credentials_(std::move(credentials)),
      rules_(std::move(rules)),
      clock_(clock ? std::move(clock) : Clock([] { return static_cast<std::int64_t>(std::time(nullptr)); })) {
  server_.Handle(kPath, [this](const parlane_test::HttpRequest& r) { return Answer(r); });
  // Bodies over kMaxBodyBytes get a 413 refusal from AnswerTooLarge instead of reaching Answer.
  server_.SetBodyLimit(kMaxBodyBytes, [this](const parlane_test::HttpRequest& r) { return AnswerTooLarge(r); });
}

CheckDomainService::~CheckDomainService() { Stop(); }

bool CheckDomainService::Start(std::string* error) {
  // Cleared so a restarted service waits out rule delays again.
  stopping_ = false;
  return server_.Start(error);
}

void CheckDomainService::Stop() {
  stopping_ = true;
  server_.Stop();
}

std::uint16_t CheckDomainService::port() const { return server_.port(); }

void CheckDomainService::SetObserver(std::function<void(const Exchange&)> observer) {
  std::lock_guard<std::mutex> lock(mu_);
  observer_ = std::move(observer);
}

std::vector<Exchange> CheckDomainService::Exchanges() const {
  std::lock_guard<std::mutex> lock(mu_);
  return exchanges_;
}

std::size_t CheckDomainService::RememberedNonces() const {
  std::lock_guard<std::mutex> lock(mu_);
  return nonces_.size();
}

// The observer is copied under the lock and called after it is released, so it may call Exchanges
// or RememberedNonces without deadlocking on mu_.
void CheckDomainService::Record(const Exchange& exchange) {
  std::function<void(const Exchange&)> observer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    exchanges_.push_back(exchange);
    observer = observer_;
  }
  if (observer) observer(exchange);
}

std::string CheckDomainService::Refusal(const parlane_test::HttpRequest& request, const Exchange& exchange,
                                        bool form_ok) {
  if (request.method != "POST") return "method not allowed";
  if (request.target != kPath) return "unexpected query";
  const std::string type = Header(request, "content-type");
  // The part before ';' is trimmed and lowered, so "Application/X-WWW-Form-Urlencoded;
  // charset=utf-8" passes.
  if (Lower(Trim(type.substr(0, type.find(';')))) != "application/x-www-form-urlencoded") {
    return "wrong content type";
  }
  std::set<std::string> seen;
  // header_fields keeps every received field, so a second copy of any checked header is caught
  // here.
  for (const auto& field : request.header_fields) {
    for (const char* name : kSingleHeaders) {
      if (field.first == Lower(name) && !seen.insert(field.first).second) return std::string("duplicate header ") + name;
    }
  }
  if (!form_ok) return "broken form";
  seen.clear();
  for (const auto& field : exchange.form) {
    if (!seen.insert(field.first).second) return "duplicate field " + field.first;
  }
  if (!SameSecret(Header(request, "authorization"), "Bearer " + credentials_.token)) return "bad token";
  if (!SameSecret(Header(request, "x-parlane-uid"), credentials_.uid)) return "bad uid";
  const std::string timestamp = Header(request, "x-parlane-timestamp");
  std::int64_t seconds = 0;
  if (!ParseSeconds(timestamp, &seconds)) return "bad timestamp";
  const std::int64_t now = clock_();
  // A timestamp passes within kTimestampWindowSeconds of the clock, either way.
  if (seconds < now - kTimestampWindowSeconds || seconds > now + kTimestampWindowSeconds) return "stale timestamp";
  const std::string nonce = Header(request, "x-parlane-nonce");
  if (!IsLowerHex(nonce, 32)) return "bad nonce";
  // Signed text: method, path, timestamp, nonce and body joined by newlines, under the sign key.
  const std::string expected = HmacSha256Hex(
      credentials_.sign_key, request.method + "\n" + request.path + "\n" + timestamp + "\n" + nonce + "\n" + request.body);
  if (!SameSecret(Header(request, "x-parlane-sign"), expected)) return "bad signature";
  // Only a request that proved the key uses its nonce up. A nonce is kept
  // while its request's timestamp is inside the window: once that has left
  // it, a replay is stale anyway and the nonce is let go.
  std::lock_guard<std::mutex> lock(mu_);
  // Nonces whose timestamp is older than the window are dropped before the replay check, matching
  // the staleness test above.
  while (!nonces_by_time_.empty() && nonces_by_time_.begin()->first < now - kTimestampWindowSeconds) {
    nonces_.erase(nonces_by_time_.begin()->second);
    nonces_by_time_.erase(nonces_by_time_.begin());
  }
  if (!nonces_.insert(nonce).second) return "replayed nonce";
  // Indexed by the request's own timestamp, so a nonce is released when that time leaves the
  // window.
  nonces_by_time_.emplace(seconds, nonce);
  return std::string();
}

parlane_test::HttpResponse CheckDomainService::Answer(const parlane_test::HttpRequest& request) {
  Exchange exchange;
  // Parsed before the checks so a refused request still records its form and qrcode.
  const bool form_ok = ParseForm(request.body, &exchange.form);
  for (const auto& field : exchange.form) {
    if (field.first == "qrcode") {
      exchange.qrcode = field.second;
      break;
    }
  }
  const std::string refusal = Refusal(request, exchange, form_ok);
  if (!refusal.empty()) {
    exchange.verdict = refusal;
    return Refuse(std::move(exchange), 401);
  }
  Rule rule = NoRuleAnswer();
  exchange.verdict = "no rule";
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    // A rule matches when qrcode starts with its match text; an empty match matches every request,
    // and the first matching rule wins.
    if (exchange.qrcode.compare(0, rules_[i].match.size(), rules_[i].match) == 0) {
      rule = rules_[i];
      exchange.verdict = "rule " + std::to_string(i + 1);
      break;
    }
  }
  exchange.status = rule.status;
  exchange.body = rule.body;
  if (rule.stall) exchange.verdict += ", stalled";
  if (rule.delay_ms > 0) exchange.verdict += ", after " + std::to_string(rule.delay_ms) + " ms";
  if (rule.trickle_ms > 0) exchange.verdict += ", a byte every " + std::to_string(rule.trickle_ms) + " ms";
  // Recorded before the delay, so observers see the exchange before the response is sent.
  Record(exchange);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(rule.delay_ms);
  // Sleeps in 20 ms steps, checking stopping_ so Stop is not held up by a long delay.
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  parlane_test::HttpResponse response = JsonResponse(rule.status, rule.body);
  response.stall_before_headers = rule.stall;
  if (rule.trickle_ms > 0) {
    // One byte per chunk, trickle_ms apart.
    response.chunk_size = 1;
    response.chunk_delay_ms = rule.trickle_ms;
  }
  return response;
}

parlane_test::HttpResponse CheckDomainService::AnswerTooLarge(const parlane_test::HttpRequest&) {
  Exchange exchange;
  exchange.verdict = "body too large";
  return Refuse(std::move(exchange), 413);
}

parlane_test::HttpResponse CheckDomainService::Refuse(Exchange exchange, int status) {
  exchange.status = status;
  // The body carries the status and the verdict, e.g. {"code":401,"msg":"bad nonce"}.
  exchange.body = Dump(nlohmann::json{{"code", status}, {"msg", exchange.verdict}});
  Record(exchange);
  return JsonResponse(exchange.status, exchange.body);
}

}  // namespace check_domain
