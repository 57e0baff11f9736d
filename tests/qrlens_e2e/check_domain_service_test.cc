// The local check-domain service against a client that builds and signs its
// requests on its own: libcurl for the exchange, the openssl command for the
// HMAC, so a mistake in the service's checks cannot hide behind a shared one.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_domain_service.h"
#include "demo_login.h"
#include "parlane_test/curl_send.h"
#include "parlane_test/hex.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"

namespace {

// The certificates are made for this name; curl is steered from it to the local service with a
// connect-to entry.
constexpr char kHost[] = "api.check-domain.test";
constexpr char kBody[] = "qrcode=https%3A%2F%2Fgood.example%2Fa%3Fb%3D1&client_version=9.1.2&platform=linux";
// What the service's clock reads unless a test moves it.
constexpr long long kNow = 1700000000;

using Reply = parlane_test::CurlReply;

// The defaults make a request the service accepts; each test changes one field to trip one check.
struct Request {
  std::string method = "POST";
  std::string target = check_domain::kPath;
  std::string content_type = "application/x-www-form-urlencoded";
  std::string token = qrlens_demo::kToken;
  std::string uid = qrlens_demo::kUid;
  std::string key = qrlens_demo::kSignKey;
  long long timestamp = kNow;
  std::string nonce = "00112233445566778899aabbccddeeff";
  std::string body = kBody;
  std::string sign;  // computed from the fields above when empty
  std::string added_after_signing;  // appended to the body once it is signed
  // When set, this header goes a second time, same value, under this spelling.
  std::string repeated_header;
  // Send only the headers and wait for the service's answer before the body.
  bool wait_for_continue = false;
};

class CheckDomainServiceTest : public ::testing::Test {
 protected:
  // libcurl's global init must precede any transfer and its cleanup follow all of them, so both
  // run once per suite.
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  // A service that reads the test's clock (`now_`), or the system's when
  // `clock` is null.
  void Start(check_domain::Clock clock) {
    std::string error;
    // The fixture is fresh per test, so this matters only when one test calls Start again; the
    // certificates then made are reused.
    if (certs_.server_cert.empty()) {
      ASSERT_TRUE(parlane_test::MakeTestCertificates(tmp_.path(), {kHost}, &certs_, &error)) << error;
    }
    std::vector<check_domain::Rule> rules;
    ASSERT_TRUE(check_domain::ParseRules(
        R"([{"match":"https://good.","body":{"code":0,"data":{"trust_type":0,"open_type":1}}},
            {"match":"https://good.example/other","status":500,"body":"never chosen"},
            {"match":"https://broken.","status":500,"body":"<html>down</html>"}])",
        &rules, &error))
        << error;
    // A second Start stops the running service before the pointer is replaced.
    if (service_) service_->Stop();
    service_ = std::make_unique<check_domain::CheckDomainService>(
        certs_.server_cert, certs_.server_key,
        check_domain::Credentials{qrlens_demo::kUid, qrlens_demo::kToken, qrlens_demo::kSignKey}, rules,
        std::move(clock));
    ASSERT_TRUE(service_->Start(&error)) << error;
  }
  void SetUp() override {
    // The clock reads now_, so tests move the service's time by assigning now_; the atomic keeps
    // the read well defined whichever thread calls the clock.
    Start([this] { return static_cast<std::int64_t>(now_.load()); });
  }
  void TearDown() override {
    if (service_) service_->Stop();
  }

  Reply Send(Request request) {
    if (request.sign.empty()) {
      // Signed text is method, path, timestamp, nonce and body joined by newlines; kPath is used
      // rather than target, so a query added to the target leaves the signature valid and only the
      // query check can refuse it.
      const std::string signed_text = request.method + "\n" + check_domain::kPath + "\n" +
                                      std::to_string(request.timestamp) + "\n" + request.nonce + "\n" + request.body;
      request.sign =
          parlane_test::OpensslHmacSha256(request.key, signed_text, tmp_.File("signed-" + std::to_string(++signs_)));
      EXPECT_FALSE(request.sign.empty()) << "the openssl command gave no signature";
    }
    // Appended after signing, so the service receives a body that differs from the signed one.
    request.body += request.added_after_signing;
    parlane_test::CurlRequest out;
    out.url = std::string("https://") + kHost + request.target;
    out.ca_file = certs_.ca_cert;
    // Connecting kHost port 443 to the service's loopback port keeps the TLS name kHost, so curl
    // still checks the certificate against the test CA.
    out.connect_to = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(service_->port());
    out.method = request.method;
    out.body = request.body;
    out.headers = {"Content-Type: " + request.content_type,
                   "Authorization: Bearer " + request.token,
                   "X-Parlane-Uid: " + request.uid,
                   "X-Parlane-Timestamp: " + std::to_string(request.timestamp),
                   "X-Parlane-Nonce: " + request.nonce,
                   "X-Parlane-Sign: " + request.sign};
    if (!request.repeated_header.empty()) {
      std::string name;
      // Lower-cased only to pick the value; the header goes out under the spelling as given, which
      // tests that the service matches names regardless of case.
      for (char c : request.repeated_header) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::string value = name == "authorization"         ? "Bearer " + request.token
                                : name == "x-parlane-uid"       ? request.uid
                                : name == "x-parlane-timestamp" ? std::to_string(request.timestamp)
                                : name == "x-parlane-nonce"     ? request.nonce
                                : name == "x-parlane-sign"      ? request.sign
                                                                : std::string();
      // An unknown spelling gives an empty value and fails here instead of sending a blank header.
      EXPECT_FALSE(value.empty()) << "no value to repeat for " << request.repeated_header;
      out.headers.push_back(request.repeated_header + ": " + value);
    }
    // The service never sends "100 Continue": a waiting client sends no body
    // byte before the final answer.
    out.wait_for_continue = request.wait_for_continue;
    const Reply reply = parlane_test::CurlSend(out);
    // code is curl's transfer result: 0 means the exchange itself completed, whatever the HTTP
    // status.
    EXPECT_EQ(reply.code, 0) << curl_easy_strerror(static_cast<CURLcode>(reply.code));
    return reply;
  }

  static void ExpectRefused(const Reply& reply, const std::string& msg) {
    EXPECT_EQ(reply.status, 401);
    // Parsing without exceptions gives a discarded value on bad JSON, which then fails is_object
    // instead of throwing.
    const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.body;
    EXPECT_EQ(body, (nlohmann::json{{"code", 401}, {"msg", msg}})) << reply.body;
  }

  // A fresh nonce per call: only the request's own fault can refuse it.
  std::string FreshNonce() {
    char nonce[33];
    // 32 lower-case hex digits plus the terminator; %032x zero-pads, so the first call gives 31
    // zeros then "1".
    std::snprintf(nonce, sizeof nonce, "%032x", ++nonces_);
    return nonce;
  }

  std::atomic<long long> now_{kNow};
  parlane_test::TempDir tmp_;
  parlane_test::TestCertificates certs_;
  std::unique_ptr<check_domain::CheckDomainService> service_;
  int signs_ = 0;
  int nonces_ = 0;
};

TEST_F(CheckDomainServiceTest, SignedRequestIsAnsweredByTheFirstMatchingRule) {
  const Reply reply = Send(Request{});
  EXPECT_EQ(reply.status, 200);
  // The rule's JSON comes back with keys in alphabetical order: open_type before trust_type,
  // though the rule lists trust_type first.
  EXPECT_EQ(reply.body, R"({"code":0,"data":{"open_type":1,"trust_type":0}})");
  const auto exchanges = service_->Exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].qrcode, "https://good.example/a?b=1");
  const std::vector<std::pair<std::string, std::string>> form = {
      {"qrcode", "https://good.example/a?b=1"}, {"client_version", "9.1.2"}, {"platform", "linux"}};
  EXPECT_EQ(exchanges[0].form, form);
  // The verdict names the matching rule by its 1-based position.
  EXPECT_EQ(exchanges[0].verdict, "rule 1");
}

TEST_F(CheckDomainServiceTest, RuleBodyIsSentAsGivenWithItsStatus) {
  Request request;
  request.body = "qrcode=https%3A%2F%2Fbroken.example";
  const Reply reply = Send(request);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "<html>down</html>");

  request.body = "qrcode=ftp%3A%2F%2Fnobody";
  // A new nonce is needed because the first request used up the default one; the ftp code matches
  // no rule.
  request.nonce = "ffeeddccbbaa99887766554433221100";
  const Reply none = Send(request);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, check_domain::NoRuleAnswer().body);
}

TEST_F(CheckDomainServiceTest, RequestsThatFailACheckAreRefusedWith401) {
  // The service reads the test's clock: the window's edges are exact.
  const long long now = kNow;
  struct Case {
    const char* name;
    void (*change)(Request*, long long now);
    const char* msg;
  };
  const Case cases[] = {
      {"wrong signature", [](Request* r, long long) { r->sign = std::string(64, 'a'); }, "bad signature"},
      {"signed with another key", [](Request* r, long long) { r->key = "another-key"; }, "bad signature"},
      {"body changed after signing", [](Request* r, long long) { r->added_after_signing = "&extra=1"; },
       "bad signature"},
      {"stale timestamp", [](Request* r, long long now) { r->timestamp = now - 301; }, "stale timestamp"},
      {"timestamp too far ahead", [](Request* r, long long now) { r->timestamp = now + 301; }, "stale timestamp"},
      {"upper-case nonce", [](Request* r, long long) { r->nonce = "00112233445566778899AABBCCDDEEFF"; }, "bad nonce"},
      {"short nonce", [](Request* r, long long) { r->nonce = "0011223344556677"; }, "bad nonce"},
      {"wrong token", [](Request* r, long long) { r->token = "someone-else"; }, "bad token"},
      {"wrong uid", [](Request* r, long long) { r->uid = "1"; }, "bad uid"},
      {"wrong content type", [](Request* r, long long) { r->content_type = "application/json"; }, "wrong content type"},
      {"wrong method", [](Request* r, long long) { r->method = "PUT"; }, "method not allowed"},
      {"query after the path", [](Request* r, long long) { r->target += "?x=1"; }, "unexpected query"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.nonce = FreshNonce();
    // A fresh nonce per case, so a refusal can come only from the case's own change and never from
    // a replay.
    c.change(&request, now);
    ExpectRefused(Send(request), c.msg);
  }
  // The edges of the window are still accepted.
  for (long long at : {now - check_domain::kTimestampWindowSeconds, now + check_domain::kTimestampWindowSeconds}) {
    Request request;
    request.nonce = FreshNonce();
    request.timestamp = at;
    EXPECT_EQ(Send(request).status, 200) << at;
  }
}

TEST_F(CheckDomainServiceTest, WithoutAClockTheSystemClockJudgesTheWindow) {
  // Restarted without a clock, so the service reads system time; the certificates made in SetUp
  // are reused.
  Start(nullptr);
  // Ten seconds from each edge: no tick of the clock between the two reads
  // can move a request across.
  const long long now = static_cast<long long>(std::time(nullptr));
  const struct {
    long long timestamp;
    long status;
  } cases[] = {{now, 200}, {now - 290, 200}, {now + 290, 200}, {now - 310, 401}, {now + 310, 401}};
  for (const auto& c : cases) {
    Request request;
    request.nonce = FreshNonce();
    request.timestamp = c.timestamp;
    EXPECT_EQ(Send(request).status, c.status) << c.timestamp - now;
  }
}

TEST_F(CheckDomainServiceTest, AmbiguousRequestsAreRefused) {
  // A field twice: which copy was judged would be a guess, even where both agree.
  const struct {
    const char* body;
    const char* msg;
  } forms[] = {
      {"qrcode=https%3A%2F%2Fgood.example%2Fa&qrcode=https%3A%2F%2Fevil.example", "duplicate field qrcode"},
      {"qrcode=https%3A%2F%2Fgood.example%2Fa&qrcode=https%3A%2F%2Fgood.example%2Fa", "duplicate field qrcode"},
      {"qrcode=https%3A%2F%2Fgood.example%2Fa&qr%63ode=x", "duplicate field qrcode"},
      {"qrcode=https%3A%2F%2Fgood.example%2Fa&platform=linux&client_version=1&platform=mac",
       "duplicate field platform"},
  };
  for (const auto& c : forms) {
    SCOPED_TRACE(c.body);
    Request request;
    request.nonce = FreshNonce();
    request.body = c.body;
    ExpectRefused(Send(request), c.msg);
  }
  // A signed or login header twice, its copy agreeing, under any spelling.
  const struct {
    const char* spelling;
    const char* msg;
  } headers[] = {
      {"X-Parlane-Sign", "duplicate header X-Parlane-Sign"},
      {"x-parlane-timestamp", "duplicate header X-Parlane-Timestamp"},
      {"X-PARLANE-NONCE", "duplicate header X-Parlane-Nonce"},
      {"x-Parlane-Uid", "duplicate header X-Parlane-Uid"},
      {"authorization", "duplicate header Authorization"},
  };
  // Declared outside the loop so the last request, with the repeated Authorization, is still at
  // hand after it.
  Request request;
  for (const auto& c : headers) {
    SCOPED_TRACE(c.spelling);
    request = Request{};
    request.nonce = FreshNonce();
    request.repeated_header = c.spelling;
    ExpectRefused(Send(request), c.msg);
  }
  // Refused, it used its nonce not up: sent once more without the copy, it is judged.
  request.repeated_header.clear();
  EXPECT_EQ(Send(request).status, 200);
}

TEST_F(CheckDomainServiceTest, BodiesOverTheLimitAreRefusedUnread) {
  const std::string start = "qrcode=https%3A%2F%2Fgood.example%2Fa&pad=";
  const struct {
    const char* name;
    std::size_t size;
    long status;
    const char* verdict;
  } cases[] = {
      {"4 MiB", 4 * check_domain::kMaxBodyBytes, 413, "body too large"},
      {"one byte over", check_domain::kMaxBodyBytes + 1, 413, "body too large"},
      {"exactly the limit", check_domain::kMaxBodyBytes, 200, "rule 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    request.nonce = FreshNonce();
    // Padded with 'x' to exactly c.size bytes, so the first two rows are over kMaxBodyBytes and
    // the last is at it.
    request.body = start + std::string(c.size - start.size(), 'x');
    if (c.status == 413) {
      // The answer must come before any byte of the body was sent.
      request.wait_for_continue = true;
      // A bad signature: had the service read the body and checked it, the answer would be 401, so
      // a 413 shows the size alone decided.
      request.sign = std::string(64, 'a');
    }
    const Reply reply = Send(request);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 413) {
      EXPECT_EQ(nlohmann::json::parse(reply.body, nullptr, false),
                (nlohmann::json{{"code", 413}, {"msg", "body too large"}}))
          << reply.body;
    }
  }
  const auto exchanges = service_->Exchanges();
  // Refused bodies are still recorded, each with its status and verdict, in the order sent.
  ASSERT_EQ(exchanges.size(), 3u);
  for (std::size_t i = 0; i < exchanges.size(); ++i) {
    EXPECT_EQ(exchanges[i].status, cases[i].status) << cases[i].name;
    EXPECT_EQ(exchanges[i].verdict, cases[i].verdict) << cases[i].name;
  }
  // The body at the limit is parsed, and its qrcode ends where "&pad=" begins.
  EXPECT_EQ(exchanges[2].qrcode, "https://good.example/a");
}

TEST_F(CheckDomainServiceTest, ReplayedNonceIsRefusedButARefusedOneIsNotUsedUp) {
  Request forged;
  forged.sign = std::string(64, '0');
  // The forged request carries the default nonce; its refusal leaves that nonce free for the
  // genuine one below.
  ExpectRefused(Send(forged), "bad signature");

  const Request genuine;
  // The second identical send is refused for its nonce alone, since the signature is still valid.
  EXPECT_EQ(Send(genuine).status, 200);
  ExpectRefused(Send(genuine), "replayed nonce");
  Request again = genuine;
  again.timestamp += 1;  // a fresh signature does not make the nonce new
  ExpectRefused(Send(again), "replayed nonce");
}

TEST_F(CheckDomainServiceTest, NoncesAreForgottenOnceTheirTimestampLeavesTheWindow) {
  const long long window = check_domain::kTimestampWindowSeconds;
  Request early;
  early.nonce = FreshNonce();
  Request later;
  later.nonce = FreshNonce();
  // 100 seconds later than early, so it stays in the window after early's nonce has been let go.
  later.timestamp = kNow + 100;
  ASSERT_EQ(Send(early).status, 200);
  ASSERT_EQ(Send(later).status, 200);
  EXPECT_EQ(service_->RememberedNonces(), 2u);

  // On the window's last second the early nonce is still held.
  now_ = kNow + window;
  Request resigned = early;
  resigned.timestamp = kNow + window;
  // Same nonce as early with a timestamp inside the window, so only the replay check can refuse
  // it.
  ExpectRefused(Send(resigned), "replayed nonce");
  EXPECT_EQ(service_->RememberedNonces(), 2u);

  // A second later the early request is stale as it stands, so its nonce is
  // let go; the later one is kept.
  now_ = kNow + window + 1;
  // Sending the stale early request is what lets its nonce go; the same nonce with a current
  // timestamp is then accepted and held again, so the count stays 2.
  ExpectRefused(Send(early), "stale timestamp");
  resigned.timestamp = kNow + window + 1;
  EXPECT_EQ(Send(resigned).status, 200);
  ExpectRefused(Send(later), "replayed nonce");
  EXPECT_EQ(service_->RememberedNonces(), 2u);

  // A steady stream holds no more than a window's worth.
  for (int i = 0; i < 30; ++i) {
    // Each request is 30 seconds after the last and stamped with the service's current time.
    now_ += 30;
    Request request;
    request.nonce = FreshNonce();
    request.timestamp = now_;
    ASSERT_EQ(Send(request).status, 200) << i;
  }
  // With a window of W seconds the held timestamps are now, now-30, and so on down to now-W, which
  // is W/30+1 of them.
  EXPECT_EQ(service_->RememberedNonces(), static_cast<std::size_t>(window / 30 + 1));
}

TEST(CheckDomainRules, BadRulesAreNamed) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"{}", "the rules are not a JSON array"},
      {"[", "the rules are not a JSON array"},
      {R"([{"status":200}])", "rule 1: needs a text \"match\""},
      {R"([{"match":""},{"match":"a","status":"500"}])", "rule 2: \"status\" must be an HTTP status"},
      {R"([{"match":"a","status":99}])", "rule 1: \"status\" must be an HTTP status"},
      {R"([{"match":"a","delay_ms":-1}])", "rule 1: \"delay_ms\" must be 0 to 600000"},
      {R"([{"match":"a","stall":1}])", "rule 1: \"stall\" must be true or false"},
      {R"([{"match":"a","trickle_ms":"5"}])", "rule 1: \"trickle_ms\" must be 0 to 600000"},
  };
  for (const auto& c : cases) {
    std::vector<check_domain::Rule> rules;
    std::string error;
    // Each bad text fails, and the error names the first bad rule by its 1-based index.
    EXPECT_FALSE(check_domain::ParseRules(c.text, &rules, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // An omitted status becomes 200; a JSON body is kept as serialized JSON text and a string body
  // as the raw text.
  std::vector<check_domain::Rule> rules;
  std::string error;
  ASSERT_TRUE(check_domain::ParseRules(
      R"([{"match":"x","status":503,"body":{"code":1},"delay_ms":5,"stall":true,"trickle_ms":7},{"match":"y","body":"raw"}])", &rules,
      &error));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].status, 503);
  EXPECT_EQ(rules[0].body, R"({"code":1})");
  EXPECT_EQ(rules[0].delay_ms, 5);
  EXPECT_TRUE(rules[0].stall);
  EXPECT_EQ(rules[0].trickle_ms, 7);
  EXPECT_EQ(rules[1].status, 200);
  EXPECT_EQ(rules[1].body, "raw");
}

TEST(CheckDomainForm, DecodesPercentAndPlusAndKeepsOrder) {
  std::vector<std::pair<std::string, std::string>> form;
  // "+" decodes to a space and "%2B" to a plus; "a=" and a bare "c" both give empty values, and
  // pairs keep their order.
  ASSERT_TRUE(check_domain::ParseForm("b=%E4%BD%A0+x&a=&c&d=%2B", &form));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"b", "\xE4\xBD\xA0 x"}, {"a", ""}, {"c", ""}, {"d", "+"}};
  EXPECT_EQ(form, want);
  // A truncated escape or a non-hex digit makes the whole form fail.
  EXPECT_FALSE(check_domain::ParseForm("a=%2", &form));
  EXPECT_FALSE(check_domain::ParseForm("a=%zz", &form));
}

}  // namespace
