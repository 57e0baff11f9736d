/*
 * Drives ParlaneSignalRequest end to end against a local HTTPS server. SetUp makes certificates
 * for the API host and localhost, then starts the server. It points the network layer at the test
 * CA and routes the API host's port 443 to the server's loopback port through environment
 * variables, starts the framework thread and sets a login state. Send builds each request on the
 * framework thread, held only by its completion callback, and shares a Record with it so the
 * results outlive the request. Settle waits for every request and for the framework thread to
 * drain before a test reads a Record. TearDown cancels any outstanding requests before it stops
 * the server and the thread.
 */
#include <chrono>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/host.h"
#include "parlane_test/hex.h"
#include "parlane_test/https_server.h"
#include "parlane_test/loopback.h"
#include "parlane_test/scoped_env.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"
#include "parlanesdk/host.h"
#include "parlanesdk/signal_request.h"

using namespace std::chrono_literals;
using parlane_test::ScopedEnv;

namespace {

const char kPath[] = "/v2/common/scan/check-domain";

// What one request went through; it outlives the request.
struct Record {
  // Counts HandleBizResponse calls; each completed request must report exactly 1, and a cancelled
  // one 0.
  int handled = 0;
  // Counts calls that did not arrive on the framework thread; the tests expect 0.
  int off_thread = 0;
  bool suc = false;
  PARLANE_CGI::Result result;
  std::string body;  // the answer object as text; empty for a null value
  // Counts invocations of the callback passed to Run, as opposed to HandleBizResponse calls.
  int callbacks = 0;
};

// Records each outcome into the shared Record. If a Run callback is set, it then calls that
// callback with a plugin::Result built from the received result.
class ProbeRequest : public parlanesdk::plugin::ParlaneSignalRequest {
 public:
  explicit ProbeRequest(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  void HandleBizResponse(bool suc, const PARLANE_CGI::Result& result, const base::json::JsonValue& body) override {
    ++record_->handled;
    if (!framework::host::IsFrameworkThread()) ++record_->off_thread;
    record_->suc = suc;
    record_->result = result;
    // The styled form puts a space after each colon, which is why the tests search for "\"code\":
    // 0".
    record_->body = body.IsNull() ? std::string() : body.ToStyledString();
    if (callback()) {
      parlanesdk::plugin::Result copy(result);
      callback()(&copy);
    }
  }

 private:
  std::shared_ptr<Record> record_;
};

// True when `text` is not empty and every character is in `allowed`.
bool OnlyOf(const std::string& text, const std::string& allowed) {
  // An empty text is rejected, so a header that came through empty fails the digit and hex checks
  // instead of passing them vacuously.
  return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
}

class SignalRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(parlane_test::MakeTestCertificates(certs_dir_.path(), {PARLANE_API_HOST, "localhost"}, &certs_, &error))
        << error;
    server_ = std::make_unique<parlane_test::HttpsServer>(certs_.server_cert, certs_.server_key);
    ASSERT_TRUE(server_->Start(&error)) << error;
    cafile_ = std::make_unique<ScopedEnv>("PARLANE_NET_CAFILE", certs_.ca_cert);
    connect_to_ = std::make_unique<ScopedEnv>(
        "PARLANE_NET_CONNECT_TO", std::string(PARLANE_API_HOST) + ":443:127.0.0.1:" + std::to_string(server_->port()));
    ASSERT_TRUE(framework::host::StartFrameworkThread());
    // These are the uid, token, signing key and client version, in that order. The signed test
    // expects "10001" in x-parlane-uid, "Bearer tok-abc", an HMAC keyed with "demo-key" and
    // client_version=3.14.0.
    parlanesdk::host::SetLoginState({"10001", "tok-abc", "demo-key", "3.14.0"});
  }

  void TearDown() override {
    // A cancelled request never delivers, so cancelling first leaves nothing in flight when the
    // server and the framework thread stop.
    parlanesdk::host::CancelRequests();
    server_->Stop();
    framework::host::StopFrameworkThread();
    // The observer may be a local of a test that has already returned, so it is cleared here.
    parlanesdk::host::SetRequestObserver(nullptr);
    parlanesdk::host::SetLoginState({});
  }

  void Answer(const std::string& path, int status, const std::string& body) {
    // Status and body are captured by value, because the handler runs after Answer has returned.
    server_->Handle(path, [status, body](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.status = status;
      r.body = body;
      return r;
    });
  }

  // Answers `path` with `body` and keeps each request it gets.
  void Capture(const std::string& path, const std::string& body) {
    // The server runs the handler while the test may be calling Received, so each append takes
    // received_mu_.
    server_->Handle(path, [this, body](const parlane_test::HttpRequest& request) {
      {
        std::lock_guard<std::mutex> lock(received_mu_);
        received_.push_back(request);
      }
      parlane_test::HttpResponse r;
      r.body = body;
      return r;
    });
  }

  // Returns a copy taken under the lock, so callers can iterate without holding the mutex.
  std::vector<parlane_test::HttpRequest> Received() {
    std::lock_guard<std::mutex> lock(received_mu_);
    return received_;
  }

  // ran is Run's return value. record is shared with the request. request is weak, so a test can
  // check that the request was freed once its callback was released.
  struct Sent {
    bool ran = false;
    std::shared_ptr<Record> record = std::make_shared<Record>();
    std::weak_ptr<ProbeRequest> request;
  };

  // Builds a request as a module does (on the framework thread, the
  // callback holding the request) and runs it.
  Sent Send(const std::string& url, const std::function<void(ProbeRequest*)>& setup = nullptr) {
    Sent sent;
    // sent is captured by reference and read right after, so this relies on RunOnFrameworkThread
    // returning only after the lambda has run.
    framework::host::RunOnFrameworkThread([&] {
      auto request = std::make_shared<ProbeRequest>(sent.record);
      request->SetUrl(url);
      request->SetMethod(3);
      if (setup) setup(request.get());
      std::shared_ptr<Record> record = sent.record;
      // The callback holds the only strong reference besides the local one. Once the local goes
      // out of scope, the request lives exactly as long as the SDK keeps this callback.
      sent.ran = request->Run([request, record](const parlanesdk::plugin::Result*) { ++record->callbacks; });
      sent.request = request;
    });
    return sent;
  }

  // Every request completed and everything it queued ran.
  void Settle(std::chrono::milliseconds bound = 30s) {
    // The request count is awaited first, then idleness, so deliveries that completed requests
    // queued on the framework thread have also run.
    ASSERT_TRUE(parlanesdk::host::WaitForRequests(bound));
    ASSERT_TRUE(framework::host::WaitUntilIdle(10s));
  }

  static std::string Url(const std::string& path) { return parlanesdk::utils::cgi::MakeCgiCommonUrlPath(path); }

  parlane_test::TempDir certs_dir_;
  parlane_test::TempDir work_;
  parlane_test::TestCertificates certs_;
  std::unique_ptr<parlane_test::HttpsServer> server_;
  std::unique_ptr<ScopedEnv> cafile_;
  std::unique_ptr<ScopedEnv> connect_to_;
  std::mutex received_mu_;
  std::vector<parlane_test::HttpRequest> received_;
};

TEST_F(SignalRequestTest, SignedFormPostCarriesTheParamsInOrderAndTheLoginState) {
  EXPECT_EQ(Url(kPath), std::string("https://") + PARLANE_API_HOST + kPath);
  Capture(kPath, R"({"code":0,"msg":"ok","data":{"trust_type":1,"redirect":"r"}})");

  // before and after bracket the whole exchange, so the timestamp header must fall between them in
  // whole seconds.
  const long long before = static_cast<long long>(std::time(nullptr));
  auto setup = [](ProbeRequest* r) {
    r->WithAppUid(true);
    r->WithCommonParams(true);
    r->WithToken(true);
    r->WithSign(true);
    // The value holds a space, reserved characters and the two UTF-8 bytes of é. The expected body
    // shows a space becoming %20, "/" becoming %2F, and é becoming %C3%A9.
    r->AddParams("qrcode", "https://ex.example/a b?x=1&y=\xc3\xa9");
    // The name and value show that "~", "-", "_" and "." go unencoded while "*" becomes %2A.
    r->AddParams("z~", "-_.*");
  };
  // Two identical requests, so the check below can show that each one gets its own nonce.
  Sent first = Send(Url(kPath), setup);
  Sent second = Send(Url(kPath), setup);
  ASSERT_TRUE(first.ran);
  ASSERT_TRUE(second.ran);
  Settle();
  const long long after = static_cast<long long>(std::time(nullptr));

  for (const Sent* sent : {&first, &second}) {
    EXPECT_EQ(sent->record->handled, 1);
    EXPECT_EQ(sent->record->off_thread, 0);
    EXPECT_EQ(sent->record->callbacks, 1);
    EXPECT_TRUE(sent->record->suc);
    EXPECT_EQ(sent->record->result.status_code, 200);
    EXPECT_EQ(sent->record->result.biz_code, 0);
    EXPECT_EQ(sent->record->result.message, "ok");
    // The whole answer object, "data" inside it.
    EXPECT_NE(sent->record->body.find("\"trust_type\": 1"), std::string::npos) << sent->record->body;
    EXPECT_NE(sent->record->body.find("\"code\": 0"), std::string::npos) << sent->record->body;
    EXPECT_TRUE(sent->request.expired()) << "the callback held the request; both must be gone";
  }

  std::vector<parlane_test::HttpRequest> received = Received();
  ASSERT_EQ(received.size(), 2u);
  // The parameters appear in the order they were added, followed by client_version and platform
  // from WithCommonParams, all joined with "&".
  const std::string expected_body =
      "qrcode=https%3A%2F%2Fex.example%2Fa%20b%3Fx%3D1%26y%3D%C3%A9&z~=-_.%2A&client_version=3.14.0&platform=linux";
  std::vector<std::string> nonces;
  for (auto& request : received) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, kPath);
    EXPECT_EQ(request.headers["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, expected_body);
    EXPECT_EQ(request.headers["x-parlane-uid"], "10001");
    EXPECT_EQ(request.headers["authorization"], "Bearer tok-abc");
    const std::string timestamp = request.headers["x-parlane-timestamp"];
    ASSERT_TRUE(OnlyOf(timestamp, "0123456789")) << timestamp;
    EXPECT_GE(std::stoll(timestamp), before);
    EXPECT_LE(std::stoll(timestamp), after);
    const std::string nonce = request.headers["x-parlane-nonce"];
    // 32 characters, lowercase hex only.
    EXPECT_TRUE(nonce.size() == 32 && OnlyOf(nonce, "0123456789abcdef")) << nonce;
    nonces.push_back(nonce);
    // The signature covers method, path, timestamp, nonce and body, joined by "\n". The test
    // helper computes HMAC-SHA256 over that text with the login key "demo-key", using a scratch
    // file in work_.
    const std::string signed_text =
        std::string("POST\n") + kPath + "\n" + timestamp + "\n" + nonce + "\n" + expected_body;
    EXPECT_EQ(request.headers["x-parlane-sign"],
              parlane_test::OpensslHmacSha256("demo-key", signed_text, work_.File("signed.txt")));
  }
  EXPECT_NE(nonces[0], nonces[1]);
}

TEST_F(SignalRequestTest, WithoutTheOptionsOnlyTheParamsGo) {
  Capture(kPath, R"({"code":0})");
  Sent sent = Send(Url(kPath), [](ProbeRequest* r) { r->AddParams("qrcode", "plain"); });
  ASSERT_TRUE(sent.ran);
  Settle();
  std::vector<parlane_test::HttpRequest> received = Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "qrcode=plain");
  // With no With* options, none of the login, timestamp, nonce or signature headers may be present
  // at all.
  for (const char* header : {"x-parlane-uid", "authorization", "x-parlane-timestamp", "x-parlane-nonce",
                             "x-parlane-sign"}) {
    EXPECT_EQ(received[0].headers.count(header), 0u) << header;
  }
}

TEST_F(SignalRequestTest, AnswersMapToTheOutcomeTable) {
  // Each row is an HTTP answer and the outcome it must produce. For a 200 with an integer "code",
  // suc is true, biz_code is that code and message is "msg" only if it is a string. Any other 200
  // body gives suc false, biz_code -2 and "malformed answer". Any other status gives biz_code
  // equal to the status and "HTTP <status>", even for a valid body. The 254-array row (255 levels
  // with the outer object) is accepted, while 300 arrays or 100000 in "code" are refused.
  // 18446744073709551615 is 2^64-1, which does not fit a signed 64-bit value.
  struct Row {
    int status;
    std::string body;
    bool suc;
    int32_t status_code;
    int64_t biz_code;
    std::string message;
  } rows[] = {
      {200, R"({"code":0,"msg":"fine","data":{}})", true, 200, 0, "fine"},
      {200, R"({"code":40001})", true, 200, 40001, ""},
      {200, R"({"code":-7,"msg":3})", true, 200, -7, ""},
      {200, R"({"code":"7","msg":"x"})", false, 200, -2, "malformed answer"},
      {200, R"({"code":1.5})", false, 200, -2, "malformed answer"},
      {200, R"({"msg":"no code"})", false, 200, -2, "malformed answer"},
      {200, "[0]", false, 200, -2, "malformed answer"},
      {200, "", false, 200, -2, "malformed answer"},
      {200, "<html>", false, 200, -2, "malformed answer"},
      // The whole body is the answer: nothing may follow it, a NUL included.
      {200, std::string(R"({"code":0,"data":{"trust_type":0}})") + '\0' + "garbage", false, 200, -2,
       "malformed answer"},
      {200, std::string(R"({"code":0})") + " \r\n\t", true, 200, 0, ""},
      // Nested past 256 levels, however it is nested.
      {200, R"({"code":0,"data":)" + std::string(300, '[') + std::string(300, ']') + "}", false, 200, -2,
       "malformed answer"},
      {200, R"({"code":)" + std::string(100000, '[') + "0" + std::string(100000, ']') + "}", false, 200, -2,
       "malformed answer"},
      {200, R"({"code":0,"data":)" + std::string(254, '[') + std::string(254, ']') + "}", true, 200, 0, ""},
      // A code with no 64-bit signed reading is no code.
      {200, R"({"code":18446744073709551615})", false, 200, -2, "malformed answer"},
      {500, R"({"code":0})", false, 500, 500, "HTTP 500"},
      {404, "", false, 404, 404, "HTTP 404"},
      {204, "", false, 204, 204, "HTTP 204"},
      {302, "", false, 302, 302, "HTTP 302"},
  };
  int n = 0;
  for (const Row& row : rows) {
    // A fresh path per row ("/row/0", "/row/1", ...) keeps each row's handler from replacing one a
    // request might still be using.
    const std::string path = "/row/" + std::to_string(n++);
    Answer(path, row.status, row.body);
    Sent sent = Send(Url(path));
    ASSERT_TRUE(sent.ran) << path;
    // Each row settles before its checks, so every outcome is final and rows never overlap.
    Settle();
    const std::string label = std::to_string(row.status) + " " + row.body;
    EXPECT_EQ(sent.record->handled, 1) << label;
    EXPECT_EQ(sent.record->callbacks, 1) << label;
    EXPECT_EQ(sent.record->suc, row.suc) << label;
    EXPECT_EQ(sent.record->result.status_code, row.status_code) << label;
    EXPECT_EQ(sent.record->result.biz_code, row.biz_code) << label;
    EXPECT_EQ(sent.record->result.message, row.message) << label;
    // Tied to suc: a failed outcome must hand over a null body, and a successful one a non-null
    // object.
    EXPECT_EQ(sent.record->body.empty(), !row.suc) << label;
    EXPECT_TRUE(sent.request.expired()) << label;
  }
}

TEST_F(SignalRequestTest, NoAnswerFailsOnceWithinTheStallTime) {
  // With a stall bound of one second, "/stall", which never sends headers, fails as stalled.
  ScopedEnv stall("PARLANE_NET_STALL_TIMEOUT", "1");
  server_->Handle("/stall", [](const parlane_test::HttpRequest&) {
    parlane_test::HttpResponse r;
    r.stall_before_headers = true;
    return r;
  });
  // A byte every 300 ms: never a stall, but no end in sight.
  server_->Handle("/trickle", [](const parlane_test::HttpRequest&) {
    parlane_test::HttpResponse r;
    // The body is 17 + 200 + 2 = 219 bytes. At one byte per 300 ms it would take about 66 s, which
    // is under the stall bound between bytes but far beyond any total bound tested here.
    r.body = R"({"code":0,"msg":")" + std::string(200, 'x') + R"("})";
    r.chunk_size = 1;
    r.chunk_delay_ms = 300;
    return r;
  });
  struct Case {
    std::string name;
    std::string url;
    bool trust_ca;
    std::function<void(ProbeRequest*)> setup;
    const char* total_timeout;  // PARLANE_NET_TOTAL_TIMEOUT, or null
    std::string message;        // empty: any text
  } cases[] = {
      {"stalled service", Url("/stall"), true, nullptr, nullptr, ""},
      {"refused connection", "https://localhost:" + std::to_string(parlane_test::UnusedLoopbackPort()) + "/x", true,
       nullptr, nullptr, ""},
      {"untrusted certificate", Url("/stall"), false, nullptr, nullptr, ""},
      {"trickled answer, the transport's bound", Url("/trickle"), true, nullptr, "2", "no complete answer within 2 s"},
      {"trickled answer, the request's bound", Url("/trickle"), true, [](ProbeRequest* r) { r->SetTimeout(1200); },
       nullptr, "no complete answer within 1200 ms"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<ScopedEnv> no_ca;
    // Replaces the CA setting with a null value for this case only, so the server's certificate
    // goes unverified and the TLS handshake fails.
    if (!c.trust_ca) no_ca = std::make_unique<ScopedEnv>("PARLANE_NET_CAFILE", nullptr);
    std::unique_ptr<ScopedEnv> total;
    if (c.total_timeout) total = std::make_unique<ScopedEnv>("PARLANE_NET_TOTAL_TIMEOUT", c.total_timeout);
    Sent sent = Send(c.url, c.setup);
    ASSERT_TRUE(sent.ran) << c.name;
    // The 20 s bound sits well above the 1 s and 2 s bounds under test and far below the trickle's
    // 66 s.
    Settle(20s);
    EXPECT_EQ(sent.record->handled, 1) << c.name;
    EXPECT_EQ(sent.record->off_thread, 0) << c.name;
    EXPECT_EQ(sent.record->callbacks, 1) << c.name;
    EXPECT_FALSE(sent.record->suc) << c.name;
    // Every failure without an answer reports -1 for both codes, unlike HTTP and parse failures.
    EXPECT_EQ(sent.record->result.status_code, -1) << c.name;
    EXPECT_EQ(sent.record->result.biz_code, -1) << c.name;
    EXPECT_FALSE(sent.record->result.message.empty()) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(sent.record->result.message, c.message) << c.name;
    }
    EXPECT_TRUE(sent.record->body.empty()) << c.name;
    EXPECT_TRUE(sent.request.expired()) << c.name;
  }
}

// A login value that holds a line break would become headers of its own
// choosing: the request is not sent and fails like one without an answer.
TEST_F(SignalRequestTest, ALoginValueWithALineBreakIsNeverSent) {
  Capture(kPath, R"({"code":0})");
  // Each case puts a line break into one login value, and the expected message names the header
  // that would carry it.
  const struct {
    const char* name;
    parlanesdk::host::LoginState login;
    const char* message;
  } cases[] = {
      {"uid", {"1\r\nX-Injected: yes", "tok-abc", "demo-key", "3.14.0"},
       "refused header \"X-Parlane-Uid\": its value holds CR, LF or NUL"},
      {"token", {"10001", "tok\nX-Injected: yes", "demo-key", "3.14.0"},
       "refused header \"Authorization\": its value holds CR, LF or NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The login state changes per case; TearDown resets it to empty.
    parlanesdk::host::SetLoginState(c.login);
    Sent sent = Send(Url(kPath), [](ProbeRequest* r) {
      r->WithAppUid(true);
      r->WithToken(true);
      r->WithSign(true);
      r->AddParams("qrcode", "https://a.example/");
    });
    ASSERT_TRUE(sent.ran);
    Settle();
    EXPECT_EQ(sent.record->handled, 1);
    EXPECT_EQ(sent.record->callbacks, 1);
    EXPECT_FALSE(sent.record->suc);
    EXPECT_EQ(sent.record->result.status_code, -1);
    EXPECT_EQ(sent.record->result.biz_code, -1);
    EXPECT_EQ(sent.record->result.message, c.message);
  }
  // Neither request reached the server: the refusal happens before anything is sent.
  EXPECT_TRUE(Received().empty());
}

// Records completions as the SDK reports them, between the requests' own.
class OrderObserver : public parlanesdk::host::RequestObserver {
 public:
  // Keeps the URL from its last "/" onward plus the business code, and marks calls made off the
  // framework thread. The expectations carry no mark, so completions must be reported on that
  // thread.
  void OnRequestComplete(const std::string& url, const PARLANE_CGI::Result& result) override {
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(url.substr(url.rfind('/')) + " " + std::to_string(result.biz_code) +
                   (framework::host::IsFrameworkThread() ? "" : " off-thread"));
  }
  std::mutex mu;
  std::vector<std::string> seen;
};

TEST_F(SignalRequestTest, RequestsInFlightAreCountedAndAwaited) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Every request blocks on the shared future, so all three stay in flight until release is set.
  server_->Handle("/held", [released](const parlane_test::HttpRequest&) {
    released.wait();
    parlane_test::HttpResponse r;
    r.body = R"({"code":3})";
    return r;
  });
  OrderObserver observer;
  // The observer is set before any request is sent, so all three completions are reported to it.
  parlanesdk::host::SetRequestObserver(&observer);
  std::vector<Sent> sent;
  for (int i = 0; i < 3; ++i) sent.push_back(Send(Url("/held")));
  for (const Sent& s : sent) ASSERT_TRUE(s.ran);
  EXPECT_EQ(parlanesdk::host::RequestsInFlight(), 3);
  // With the three requests held, a 200 ms wait must time out and return false.
  EXPECT_FALSE(parlanesdk::host::WaitForRequests(200ms));
  bool waited_on_framework = true;
  // Called on the framework thread, the wait returns false: the deliveries it would wait for need
  // that same thread.
  framework::host::RunOnFrameworkThread(
      [&] { waited_on_framework = parlanesdk::host::WaitForRequests(std::chrono::milliseconds(1)); });
  EXPECT_FALSE(waited_on_framework) << "the framework thread cannot wait for its own deliveries";
  release.set_value();
  Settle();
  EXPECT_EQ(parlanesdk::host::RequestsInFlight(), 0);
  EXPECT_EQ(observer.seen, (std::vector<std::string>{"/held 3", "/held 3", "/held 3"}));
  for (const Sent& s : sent) {
    EXPECT_EQ(s.record->handled, 1);
    EXPECT_EQ(s.record->result.biz_code, 3);
  }
}

TEST_F(SignalRequestTest, RunRefusesWhatCannotBeSentAndKeepsNothing) {
  Answer("/ok", 200, R"({"code":0})");
  // Not owned by a shared pointer.
  framework::host::RunOnFrameworkThread([&] {
    // The request lives on the stack with no shared owner, and Run must refuse it.
    ProbeRequest loose(std::make_shared<Record>());
    loose.SetUrl(Url("/ok"));
    EXPECT_FALSE(loose.Run([](const parlanesdk::plugin::Result*) {}));
  });
  // Not https, or another method.
  Sent plain = Send("http://localhost/ok");
  // The same URL with a different method is refused, as is the plain http URL above it, and
  // neither keeps its callback.
  Sent get = Send(Url("/ok"), [](ProbeRequest* r) { r->SetMethod(1); });
  for (const Sent* s : {&plain, &get}) {
    EXPECT_FALSE(s->ran);
    EXPECT_TRUE(s->request.expired()) << "a refused Run keeps no callback";
  }
  // A second Run while the first is in flight.
  std::shared_ptr<Record> record = std::make_shared<Record>();
  bool second_run = true;
  framework::host::RunOnFrameworkThread([&] {
    auto request = std::make_shared<ProbeRequest>(record);
    request->SetUrl(Url("/ok"));
    EXPECT_TRUE(request->Run([record](const parlanesdk::plugin::Result*) { ++record->callbacks; }));
    // The second Run comes while the first is still in flight and must return false. Its callback
    // adds 100, so a run of it would show in the count of 1 checked below.
    second_run = request->Run([record](const parlanesdk::plugin::Result*) { record->callbacks += 100; });
  });
  EXPECT_FALSE(second_run);
  Settle();
  EXPECT_EQ(record->callbacks, 1);
  // No framework thread: nowhere to deliver.
  framework::host::StopFrameworkThread();
  Sent orphan = Send(Url("/ok"));
  EXPECT_FALSE(orphan.ran);
  EXPECT_TRUE(orphan.request.expired());
}

TEST_F(SignalRequestTest, CancelledRequestsCompleteNeverAndGo) {
  server_->Handle("/stall", [](const parlane_test::HttpRequest&) {
    parlane_test::HttpResponse r;
    r.stall_before_headers = true;
    return r;
  });
  Sent sent = Send(Url("/stall"));
  ASSERT_TRUE(sent.ran);
  EXPECT_EQ(parlanesdk::host::RequestsInFlight(), 1);
  // Cancelling drops the in-flight count to 0 at once, and a later wait then succeeds right away.
  parlanesdk::host::CancelRequests();
  EXPECT_EQ(parlanesdk::host::RequestsInFlight(), 0);
  EXPECT_TRUE(parlanesdk::host::WaitForRequests(1s));
  ASSERT_TRUE(framework::host::WaitUntilIdle(10s));
  // A cancelled request neither reports nor calls back, and its callback is released, which frees
  // the request.
  EXPECT_EQ(sent.record->handled, 0);
  EXPECT_EQ(sent.record->callbacks, 0);
  EXPECT_TRUE(sent.request.expired());
}

}  // namespace
