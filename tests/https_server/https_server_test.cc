// The loopback HTTPS server against libcurl: what it keeps of a request's
// headers and how its body limit answers.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "parlane_test/curl_send.h"
#include "parlane_test/https_server.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"

namespace {

using Reply = parlane_test::CurlReply;

class HttpsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(parlane_test::MakeTestCertificates(tmp_.path(), {"localhost"}, &certs_, &error)) << error;
    server_ = std::make_unique<parlane_test::HttpsServer>(certs_.server_cert, certs_.server_key);
    server_->Handle("/echo", [this](const parlane_test::HttpRequest& request) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back(request);
      }
      parlane_test::HttpResponse response;
      response.body = std::to_string(request.body.size());
      return response;
    });
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override { server_->Stop(); }

  // POSTs `body` to /echo with `headers`. A client that waits for "100
  // Continue" (which this server never sends) sends no body byte before the
  // final answer.
  Reply Post(const std::string& body, std::vector<std::string> headers, bool wait_for_continue) {
    parlane_test::CurlRequest request;
    request.url = server_->Url("/echo");
    request.ca_file = certs_.ca_cert;
    request.headers = std::move(headers);
    request.body = body;
    request.wait_for_continue = wait_for_continue;
    const Reply reply = parlane_test::CurlSend(request);
    EXPECT_EQ(reply.code, 0) << curl_easy_strerror(static_cast<CURLcode>(reply.code));
    return reply;
  }

  std::vector<parlane_test::HttpRequest> Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

  parlane_test::TempDir tmp_;
  parlane_test::TestCertificates certs_;
  std::unique_ptr<parlane_test::HttpsServer> server_;
  std::mutex mu_;
  std::vector<parlane_test::HttpRequest> received_;
};

TEST_F(HttpsServerTest, RepeatedHeadersAreAllKeptInOrder) {
  ASSERT_EQ(Post("a=1", {"X-Twice: first", "X-Other: between", "x-TWICE: second"}, false).status, 200);
  const auto received = Received();
  ASSERT_EQ(received.size(), 1u);
  std::vector<std::pair<std::string, std::string>> twice;
  for (const auto& field : received[0].header_fields) {
    if (field.first == "x-twice" || field.first == "x-other") twice.push_back(field);
  }
  const std::vector<std::pair<std::string, std::string>> want = {
      {"x-twice", "first"}, {"x-other", "between"}, {"x-twice", "second"}};
  EXPECT_EQ(twice, want);
  // The map keeps the last copy, as its users have always seen it.
  EXPECT_EQ(received[0].headers.at("x-twice"), "second");
}

TEST_F(HttpsServerTest, BodyLimitAnswersFromTheDeclaredLengthAlone) {
  constexpr std::size_t kLimit = 64 * 1024;
  const std::string at_limit(kLimit, 'b');
  const std::string over(4 * kLimit, 'o');

  // No limit by default: a body four times as long is read whole.
  Reply reply = Post(over, {}, false);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(over.size()));

  // A limit without an answer of its own: a plain 413; the handler never runs.
  server_->SetBodyLimit(kLimit);
  reply = Post(over, {}, true);
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, "body too large");
  EXPECT_EQ(Received().size(), 1u);

  // With an answer of its own, handed the headers without the body.
  std::atomic<int> too_large{0};
  server_->SetBodyLimit(kLimit, [&too_large](const parlane_test::HttpRequest& request) {
    ++too_large;
    parlane_test::HttpResponse response;
    response.status = 413;
    response.body = request.path + " " + request.headers.at("content-length") + " " + std::to_string(request.body.size());
    return response;
  });
  reply = Post(std::string(kLimit + 1, 'o'), {}, true);
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, "/echo " + std::to_string(kLimit + 1) + " 0");
  EXPECT_EQ(too_large.load(), 1);

  // A body of exactly the limit is read and handled as usual.
  reply = Post(at_limit, {}, false);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, std::to_string(kLimit));
  EXPECT_EQ(too_large.load(), 1);
  EXPECT_EQ(server_->RequestCount("/echo"), 4);
}

}  // namespace
