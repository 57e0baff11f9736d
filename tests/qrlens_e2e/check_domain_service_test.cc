// The local check-domain service against a client that builds and signs its
// requests on its own: libcurl for the exchange, the openssl command for the
// HMAC, so a mistake in the service's checks cannot hide behind a shared one.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "check_domain_service.h"
#include "demo_login.h"
#include "parlane_test/hex.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"

namespace {

constexpr char kHost[] = "api.check-domain.test";
constexpr char kBody[] = "qrcode=https%3A%2F%2Fgood.example%2Fa%3Fb%3D1&client_version=9.1.2&platform=linux";

struct Reply {
  long status = 0;
  std::string body;
};

struct Request {
  std::string method = "POST";
  std::string target = check_domain::kPath;
  std::string content_type = "application/x-www-form-urlencoded";
  std::string token = qrlens_demo::kToken;
  std::string uid = qrlens_demo::kUid;
  std::string key = qrlens_demo::kSignKey;
  long long timestamp = static_cast<long long>(std::time(nullptr));
  std::string nonce = "00112233445566778899aabbccddeeff";
  std::string body = kBody;
  std::string sign;  // computed from the fields above when empty
  std::string added_after_signing;  // appended to the body once it is signed
};

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class CheckDomainServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  void Start(const std::string& rules_json) {
    std::string error;
    ASSERT_TRUE(parlane_test::MakeTestCertificates(tmp_.path(), {kHost}, &certs_, &error)) << error;
    std::vector<check_domain::Rule> rules;
    ASSERT_TRUE(check_domain::ParseRules(rules_json, &rules, &error)) << error;
    service_ = std::make_unique<check_domain::CheckDomainService>(
        certs_.server_cert, certs_.server_key,
        check_domain::Credentials{qrlens_demo::kUid, qrlens_demo::kToken, qrlens_demo::kSignKey}, rules);
    ASSERT_TRUE(service_->Start(&error)) << error;
  }
  void SetUp() override {
    Start(R"([{"match":"https://good.","body":{"code":0,"data":{"trust_type":0,"open_type":1}}},
              {"match":"https://good.example/other","status":500,"body":"never chosen"},
              {"match":"https://broken.","status":500,"body":"<html>down</html>"}])");
  }
  void TearDown() override {
    if (service_) service_->Stop();
  }

  Reply Send(Request request) {
    if (request.sign.empty()) {
      const std::string signed_text = request.method + "\n" + check_domain::kPath + "\n" +
                                      std::to_string(request.timestamp) + "\n" + request.nonce + "\n" + request.body;
      request.sign =
          parlane_test::OpensslHmacSha256(request.key, signed_text, tmp_.File("signed-" + std::to_string(++signs_)));
      EXPECT_FALSE(request.sign.empty()) << "the openssl command gave no signature";
    }
    request.body += request.added_after_signing;
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = std::string("https://") + kHost + request.target;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
    headers = curl_slist_append(headers, ("Authorization: Bearer " + request.token).c_str());
    headers = curl_slist_append(headers, ("X-Parlane-Uid: " + request.uid).c_str());
    headers = curl_slist_append(headers, ("X-Parlane-Timestamp: " + std::to_string(request.timestamp)).c_str());
    headers = curl_slist_append(headers, ("X-Parlane-Nonce: " + request.nonce).c_str());
    headers = curl_slist_append(headers, ("X-Parlane-Sign: " + request.sign).c_str());
    const std::string resolve = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(service_->port());
    curl_slist* connect_to = curl_slist_append(nullptr, resolve.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
    curl_easy_setopt(curl, CURLOPT_CAINFO, certs_.ca_cert.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    const CURLcode code = curl_easy_perform(curl);
    EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    curl_easy_cleanup(curl);
    return reply;
  }

  static void ExpectRefused(const Reply& reply, const std::string& msg) {
    EXPECT_EQ(reply.status, 401);
    const nlohmann::json body = nlohmann::json::parse(reply.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << reply.body;
    EXPECT_EQ(body, (nlohmann::json{{"code", 401}, {"msg", msg}})) << reply.body;
  }

  parlane_test::TempDir tmp_;
  parlane_test::TestCertificates certs_;
  std::unique_ptr<check_domain::CheckDomainService> service_;
  int signs_ = 0;
};

TEST_F(CheckDomainServiceTest, SignedRequestIsAnsweredByTheFirstMatchingRule) {
  const Reply reply = Send(Request{});
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"code":0,"data":{"open_type":1,"trust_type":0}})");
  const auto exchanges = service_->Exchanges();
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].qrcode, "https://good.example/a?b=1");
  const std::vector<std::pair<std::string, std::string>> form = {
      {"qrcode", "https://good.example/a?b=1"}, {"client_version", "9.1.2"}, {"platform", "linux"}};
  EXPECT_EQ(exchanges[0].form, form);
  EXPECT_EQ(exchanges[0].verdict, "rule 1");
}

TEST_F(CheckDomainServiceTest, RuleBodyIsSentAsGivenWithItsStatus) {
  Request request;
  request.body = "qrcode=https%3A%2F%2Fbroken.example";
  const Reply reply = Send(request);
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body, "<html>down</html>");

  request.body = "qrcode=ftp%3A%2F%2Fnobody";
  request.nonce = "ffeeddccbbaa99887766554433221100";
  const Reply none = Send(request);
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.body, check_domain::NoRuleAnswer().body);
}

TEST_F(CheckDomainServiceTest, RequestsThatFailACheckAreRefusedWith401) {
  const long long now = static_cast<long long>(std::time(nullptr));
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
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request request;
    // Each case its own fresh nonce, so only the case's own fault can refuse it.
    char nonce[33];
    std::snprintf(nonce, sizeof nonce, "%032x", ++n);
    request.nonce = nonce;
    c.change(&request, now);
    ExpectRefused(Send(request), c.msg);
  }
  // The edges of the window are still accepted.
  for (long long at : {now - 299, now + 299}) {
    Request request;
    char nonce[33];
    std::snprintf(nonce, sizeof nonce, "%032x", ++n);
    request.nonce = nonce;
    request.timestamp = at;
    EXPECT_EQ(Send(request).status, 200) << at;
  }
}

TEST_F(CheckDomainServiceTest, ReplayedNonceIsRefusedButARefusedOneIsNotUsedUp) {
  Request forged;
  forged.sign = std::string(64, '0');
  ExpectRefused(Send(forged), "bad signature");

  const Request genuine;
  EXPECT_EQ(Send(genuine).status, 200);
  ExpectRefused(Send(genuine), "replayed nonce");
  Request again = genuine;
  again.timestamp += 1;  // a fresh signature does not make the nonce new
  ExpectRefused(Send(again), "replayed nonce");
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
  };
  for (const auto& c : cases) {
    std::vector<check_domain::Rule> rules;
    std::string error;
    EXPECT_FALSE(check_domain::ParseRules(c.text, &rules, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  std::vector<check_domain::Rule> rules;
  std::string error;
  ASSERT_TRUE(check_domain::ParseRules(
      R"([{"match":"x","status":503,"body":{"code":1},"delay_ms":5,"stall":true},{"match":"y","body":"raw"}])", &rules,
      &error));
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].status, 503);
  EXPECT_EQ(rules[0].body, R"({"code":1})");
  EXPECT_EQ(rules[0].delay_ms, 5);
  EXPECT_TRUE(rules[0].stall);
  EXPECT_EQ(rules[1].status, 200);
  EXPECT_EQ(rules[1].body, "raw");
}

TEST(CheckDomainForm, DecodesPercentAndPlusAndKeepsOrder) {
  std::vector<std::pair<std::string, std::string>> form;
  ASSERT_TRUE(check_domain::ParseForm("b=%E4%BD%A0+x&a=&c&d=%2B", &form));
  const std::vector<std::pair<std::string, std::string>> want = {
      {"b", "\xE4\xBD\xA0 x"}, {"a", ""}, {"c", ""}, {"d", "+"}};
  EXPECT_EQ(form, want);
  EXPECT_FALSE(check_domain::ParseForm("a=%2", &form));
  EXPECT_FALSE(check_domain::ParseForm("a=%zz", &form));
}

}  // namespace
