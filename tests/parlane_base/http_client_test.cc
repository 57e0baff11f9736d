/*
 * Exercises base::net's HttpClient against local HTTPS servers from the NetTest fixture. Each
 * request is executed on the IO looper, and a RecordingDelegate turns every callback into a short
 * string such as "headers 200" or "hint 60". It also counts callbacks arriving off the looper's
 * thread. Fetch and Send wait for the "complete" event and return the whole sequence, so each test
 * compares event lists. The cases cover redirects, host and address overrides, failure hints, the
 * 1 MiB body bound, total time-outs, header refusal, silent cancellation, and a process-wide
 * trusted CA set that follows PARLANE_NET_CAFILE.
 */
#include <atomic>
#include <functional>

#include "base/net/http_client.h"
#include "net_fixture.h"

using base::net::HttpClient;
using base::net::HttpRequest;
using base::net::HttpResponse;
using base::threading::LooperThread;
using parlane_test::UnusedLoopbackPort;

namespace {

// Transport codes the hints carry (libcurl's numbering).
constexpr int kUntrustedCode = 60;

// Records callbacks in arrival order into log. A failure always shows as a hint event followed by
// "complete 0 ", meaning status 0 and the body so far.
class RecordingDelegate : public HttpClient::Delegate {
 public:
  // The thread id of the looper the client was created on; every callback is expected there.
  explicit RecordingDelegate(DWORD expected_thread) : expected_thread_(expected_thread) {}
  void OnResponseHeaders(HttpClient*, HttpResponse* r) override { Add("headers " + std::to_string(r->GetStatusCode())); }
  void OnResponse(HttpClient*, HttpResponse* r) override { Add("response " + std::to_string(r->GetStatusCode())); }
  void OnComplete(HttpClient*, HttpResponse* r) override {
    Add("complete " + std::to_string(r->GetStatusCode()) + " " + r->GetBody());
  }
  // The hint's detail is kept under mu_ because the test thread reads details() while callbacks
  // may still arrive. A missing request adds " no-request" to the event.
  void OnBadConnectionHint(HttpClient*, const HttpRequest* request, int32_t code, const std::string& detail) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      details_.push_back(detail);
    }
    Add("hint " + std::to_string(code) + (request ? "" : " no-request"));
  }
  std::vector<std::string> details() {
    std::lock_guard<std::mutex> lock(mu_);
    return details_;
  }
  // The return value decides whether the redirect is followed; with follow false the 3xx answer
  // itself is delivered as the final response.
  bool OnRedirects(HttpClient*, HttpResponse* r) override {
    Add("redirect " + std::to_string(r->GetStatusCode()));
    return follow;
  }

  EventLog log;
  bool follow = true;
  // Atomic because it is incremented on the looper thread and read from the test thread.
  std::atomic<int> wrong_thread{0};

 private:
  void Add(const std::string& e) {
    if (GetCurrentThreadId() != expected_thread_) ++wrong_thread;
    log.Add(e);
  }
  DWORD expected_thread_;
  std::mutex mu_;
  std::vector<std::string> details_;
};

class HttpClientTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // /ok answers 200 with a JSON body. /missing gives 404 "gone". /old redirects to /ok by
    // absolute URL. /stall never sends headers, leaving the transfer hanging until a bound fires
    // or the client is destroyed.
    server_->Handle("/ok", [](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.body = "{\"code\":0}";
      return r;
    });
    server_->Handle("/missing", [](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.status = 404;
      r.body = "gone";
      return r;
    });
    server_->Handle("/old", [this](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.status = 302;
      r.headers.push_back({"Location", server_->Url("/ok")});
      return r;
    });
    server_->Handle("/stall", [](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.stall_before_headers = true;
      return r;
    });
  }

  // Runs one GET on the IO looper; the delegate's calls in order.
  std::vector<std::string> Fetch(const std::string& url, bool follow_redirects = true, bool delegate_follows = true) {
    // follow_redirects is the request's own switch; delegate_follows is what OnRedirects returns.
    // Both must agree for a redirect to be followed.
    return Send(base::net::CreateHttpRequest(url, base::net::kHttpMethodGet, follow_redirects), delegate_follows);
  }
  // Runs `request` on the IO looper; the delegate's calls in order, and the
  // hint's text in *detail.
  std::vector<std::string> Send(std::unique_ptr<HttpRequest> request, bool delegate_follows = true,
                                std::string* detail = nullptr) {
    auto io = LooperThread::IOLooper();
    // delegate is declared before client, so client, which is handed &delegate, is destroyed
    // first.
    RecordingDelegate delegate(ThreadOf(io));
    delegate.follow = delegate_follows;
    auto client = base::net::CreateHttpClient(io, &delegate, nullptr);
    EXPECT_NE(client, nullptr);
    // On a failed creation the EXPECT above has already failed; returning no events makes the
    // caller's comparison fail too.
    if (!client || !request) return {};
    const std::string url = request->GetUrl();
    EXPECT_TRUE(client->Execute(std::move(request)));
    EXPECT_TRUE(delegate.log.WaitFor("complete")) << url;
    EXPECT_EQ(delegate.wrong_thread.load(), 0);
    // Takes the last hint's text, or an empty string when no hint came.
    if (detail) *detail = delegate.details().empty() ? std::string() : delegate.details().back();
    return delegate.log.events();
  }
};

using Events = std::vector<std::string>;

TEST_F(HttpClientTest, DeliversStatusAndBodyOnTheLooper) {
  EXPECT_EQ(Fetch(server_->Url("/ok")), (Events{"headers 200", "response 200", "complete 200 {\"code\":0}"}));
  // The same events come whether the server is reached by its default URL or by the literal
  // loopback address.
  EXPECT_EQ(Fetch(server_->Url("/missing", "127.0.0.1")),
            (Events{"headers 404", "response 404", "complete 404 gone"}));
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAskedAndAgreed) {
  // Both switches on: the redirect callback, then the /ok answer. Delegate refusing: the 302 is
  // delivered with an empty body. Request not following: no redirect callback at all.
  EXPECT_EQ(Fetch(server_->Url("/old")),
            (Events{"redirect 302", "headers 200", "response 200", "complete 200 {\"code\":0}"}));
  EXPECT_EQ(Fetch(server_->Url("/old"), true, false),
            (Events{"redirect 302", "headers 302", "response 302", "complete 302 "}));
  EXPECT_EQ(Fetch(server_->Url("/old"), false), (Events{"headers 302", "response 302", "complete 302 "}));
}

TEST_F(HttpClientTest, ConnectToSendsAServiceHostToTheLocalServer) {
  const std::string port = std::to_string(server_->port());
  // Each comma-separated entry maps host:port to address:port. The first entry points elsewhere
  // (port 1) and must not be the one used for update.parlane.example.
  setenv("PARLANE_NET_CONNECT_TO", ("other.example:443:127.0.0.1:1,update.parlane.example:443:127.0.0.1:" + port).c_str(),
         1);
  EXPECT_EQ(Fetch("https://update.parlane.example/ok?nonce=1"),
            (Events{"headers 200", "response 200", "complete 200 {\"code\":0}"}));
  // The certificate is still checked against the requested host.
  setenv("PARLANE_NET_CONNECT_TO", ("wrong.example:443:127.0.0.1:" + port).c_str(), 1);
  // The override sends wrong.example to the same server, but the connection fails with the
  // untrusted-certificate hint.
  EXPECT_EQ(Fetch("https://wrong.example/ok"),
            (Events{"hint " + std::to_string(kUntrustedCode), "complete 0 "}));
}

// Sends every host to loopback and records what it was asked, so the test sees the resolver was
// consulted.
class FixedResolver : public base::net::DnsResolver {
 public:
  std::vector<std::string> Resolve(const std::string& host) override {
    asked.push_back(host);
    return {"127.0.0.1"};
  }
  std::vector<std::string> asked;
};

TEST_F(HttpClientTest, AResolverChoosesTheAddressAndTheCertificateStillNamesTheHost) {
  auto io = LooperThread::IOLooper();
  RecordingDelegate delegate(ThreadOf(io));
  auto resolver = std::make_shared<FixedResolver>();
  auto client = base::net::CreateHttpClient(io, &delegate, resolver);
  const std::string url = "https://update.parlane.example:" + std::to_string(server_->port()) + "/ok";
  ASSERT_TRUE(client->Execute(base::net::CreateHttpRequest(url, base::net::kHttpMethodGet, true)));
  ASSERT_TRUE(delegate.log.WaitFor("complete"));
  EXPECT_EQ(delegate.log.events().back(), "complete 200 {\"code\":0}");
  // One lookup, with the bare host and no port; the 200 before it shows the certificate check
  // against that name passed.
  EXPECT_EQ(resolver->asked, (std::vector<std::string>{"update.parlane.example"}));
}

TEST_F(HttpClientTest, FailedConnectionsGiveAHintThenACompletion) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::function<std::string()> url;
    int code;
  } cases[] = {
      {"refused", [] {}, [] { return "https://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/ok"; }, 7},
      {"untrusted certificate", [] { unsetenv("PARLANE_NET_CAFILE"); }, [this] { return server_->Url("/ok"); },
       kUntrustedCode},
      {"unreadable extra CA file", [this] { setenv("PARLANE_NET_CAFILE", work_.File("none.pem").c_str(), 1); },
       [this] { return server_->Url("/ok"); }, 77},
      {"stalled server", [] {}, [this] { return server_->Url("/stall"); }, 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the trusted test CA, so a case's arrange only changes what it tests.
    setenv("PARLANE_NET_CAFILE", certs_.ca_cert.c_str(), 1);
    c.arrange();
    EXPECT_EQ(Fetch(c.url()), (Events{"hint " + std::to_string(c.code), "complete 0 "}));
  }
}

// An answer is kept up to 1 MiB of body; past that the transfer is given up
// with libcurl's "maximum file size exceeded" code, whether the length was
// declared or the bytes just keep coming.
TEST_F(HttpClientTest, AnswersPastOneMebibyteAreGivenUp) {
  // 1024 * 1024 = 1048576 bytes is still kept; 1048577 is given up.
  constexpr std::size_t kBound = 1024 * 1024;
  constexpr int kTooLargeCode = 63;
  const struct {
    const char* name;
    std::size_t size;  // body bytes
    bool endless;
    bool kept;
  } cases[] = {
      {"exactly the bound", kBound, false, true},
      {"one byte more", kBound + 1, false, false},
      {"never ends", 64 * 1024, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body(c.size, 'x');
    // The handler is replaced each iteration and captures body and c by reference; Fetch has
    // completed before they go out of scope.
    server_->Handle("/big", [&](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.body = body;
      r.endless = c.endless;
      return r;
    });
    const Events events = Fetch(server_->Url("/big"));
    if (c.kept) {
      ASSERT_EQ(events.size(), 3u);
      // Compared with EXPECT_TRUE so a failure prints the size instead of a mebibyte of 'x'.
      EXPECT_TRUE(events.back() == "complete 200 " + body) << events.back().size();
    } else {
      EXPECT_EQ(events, (Events{"hint " + std::to_string(kTooLargeCode), "complete 0 "}));
    }
  }
}

// A service that keeps sending, but too slowly for the stall bound to fire,
// is cut off by the total time-out: the environment's, or the request's own
// when shorter, redirects followed included.
TEST_F(HttpClientTest, AnExchangeEndsWithinItsTotalTimeOutHoweverSlowlyBytesCome) {
  constexpr int kTimedOutCode = 28;
  server_->Handle("/trickle", [](const parlane_test::HttpRequest&) {
    parlane_test::HttpResponse r;
    // 200 chunks of 1 byte at 250 ms each add up to 50 s, far past every bound tried here.
    r.body = std::string(200, 'x');  // a byte every 250 ms: 50 s in all
    r.chunk_size = 1;
    r.chunk_delay_ms = 250;
    return r;
  });
  server_->Handle("/to-trickle", [this](const parlane_test::HttpRequest&) {
    parlane_test::HttpResponse r;
    r.status = 302;
    r.headers.push_back({"Location", server_->Url("/trickle")});
    return r;
  });
  const struct {
    const char* name;
    const char* total;  // PARLANE_NET_TOTAL_TIMEOUT
    int32_t request_ms;
    const char* path;
    const char* detail;
  } cases[] = {
      {"the environment's bound", "2", 0, "/trickle", "no complete answer within 2 s"},
      {"a shorter bound of the request", "30", 1500, "/trickle", "no complete answer within 1500 ms"},
      {"a longer bound of the request", "1", 30000, "/trickle", "no complete answer within 1 s"},
      {"through a redirect", "2", 0, "/to-trickle", "no complete answer within 2 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("PARLANE_NET_TOTAL_TIMEOUT", c.total, 1);
    auto request = base::net::CreateHttpRequest(server_->Url(c.path), base::net::kHttpMethodGet, true);
    request->SetTimeout(c.request_ms);
    std::string detail;
    const Events events = Send(std::move(request), true, &detail);
    ASSERT_FALSE(events.empty());
    // A prefix check, since the completion may carry the bytes that had already arrived.
    EXPECT_EQ(events.back().rfind("complete 0 ", 0), 0u) << events.back();  // with what had come
    ASSERT_GE(events.size(), 2u);
    // Headers may come before, so only the last two events are fixed: the timed-out hint, then the
    // completion.
    EXPECT_EQ(events[events.size() - 2], "hint " + std::to_string(kTimedOutCode));
    EXPECT_EQ(detail, c.detail);
  }
  // Cleared so the final fetch and later tests run with no environment bound.
  unsetenv("PARLANE_NET_TOTAL_TIMEOUT");
  // An answer inside the bound is untouched by it.
  EXPECT_EQ(Fetch(server_->Url("/ok")), (Events{"headers 200", "response 200", "complete 200 {\"code\":0}"}));
}

// A header that could end its line early and start another never goes out:
// the request fails before any connection, naming the header.
TEST_F(HttpClientTest, HeadersHoldingLineBreaksOrNulAreNeverSent) {
  constexpr int kRefusedCode = 43;
  const struct {
    const char* name;
    std::string header;
    std::string value;
    std::string content_type;
    const char* detail;
  } cases[] = {
      {"CR LF in a value", "X-Parlane-Uid", "1\r\nX-Injected: yes", "text/plain",
       "refused header \"X-Parlane-Uid\": its value holds CR, LF or NUL"},
      {"LF alone", "Authorization", "Bearer a\nb", "text/plain",
       "refused header \"Authorization\": its value holds CR, LF or NUL"},
      {"CR alone", "X-A", "a\rb", "text/plain", "refused header \"X-A\": its value holds CR, LF or NUL"},
      {"NUL in a value", "X-A", std::string("a\0b", 3), "text/plain",
       "refused header \"X-A\": its value holds CR, LF or NUL"},
      {"CR LF in a name", "X-A\r\nX-B", "1", "text/plain",
       "refused header name \"X-A\\r\\nX-B\": not a valid header name"},
      {"colon in a name", "X-A: b", "1", "text/plain", "refused header name \"X-A: b\": not a valid header name"},
      {"empty name", "", "1", "text/plain", "refused header name \"\": not a valid header name"},
      {"CR LF in the content type", "X-A", "1", "text/plain\r\nX-Injected: yes",
       "refused header \"Content-Type\": its value holds CR, LF or NUL"},
  };
  server_->Handle("/post", [](const parlane_test::HttpRequest&) { return parlane_test::HttpResponse(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = base::net::CreateHttpRequest(server_->Url("/post"), base::net::kHttpMethodPost, false);
    request->SetBody("a=1", c.content_type);
    // A valid header is added first, so one bad header fails the whole request however many are
    // fine.
    request->AddHeader("X-Fine", "yes");
    request->AddHeader(c.header, c.value);
    std::string detail;
    EXPECT_EQ(Send(std::move(request), true, &detail), (Events{"hint " + std::to_string(kRefusedCode), "complete 0 "}));
    EXPECT_EQ(detail, c.detail);
  }
  // No case reached the server: the refusal comes before any connection.
  EXPECT_EQ(server_->RequestCount("/post"), 0);
  // The same request with clean headers goes out.
  auto clean = base::net::CreateHttpRequest(server_->Url("/post"), base::net::kHttpMethodPost, false);
  clean->SetBody("a=1", "text/plain");
  // The same text with a space instead of CR LF is an ordinary value and is sent.
  clean->AddHeader("X-Parlane-Uid", "1 X-Injected: yes");
  EXPECT_EQ(Send(std::move(clean)), (Events{"headers 200", "response 200", "complete 200 "}));
  EXPECT_EQ(server_->RequestCount("/post"), 1);
}

TEST_F(HttpClientTest, RefusesWhatItCannotSendAndCancelsSilentlyOnDestruction) {
  auto io = LooperThread::IOLooper();
  RecordingDelegate delegate(ThreadOf(io));
  auto client = base::net::CreateHttpClient(io, &delegate, nullptr);
  // Execute returns false for a null request, a plain http URL and an https URL with an empty
  // host. CreateHttpRequest returns null for a method outside the enum, and CreateHttpClient for a
  // null looper.
  EXPECT_FALSE(client->Execute(nullptr));
  EXPECT_FALSE(client->Execute(base::net::CreateHttpRequest("http://localhost/ok", base::net::kHttpMethodGet, true)));
  EXPECT_FALSE(client->Execute(base::net::CreateHttpRequest("https:///ok", base::net::kHttpMethodGet, true)));
  EXPECT_EQ(base::net::CreateHttpRequest(server_->Url("/ok"), static_cast<base::net::HttpMethod>(7), true), nullptr);
  EXPECT_EQ(base::net::CreateHttpClient(nullptr, &delegate, nullptr), nullptr);

  // A request in flight when the client goes never reaches the delegate.
  EXPECT_TRUE(client->Execute(base::net::CreateHttpRequest(server_->Url("/stall"), base::net::kHttpMethodGet, true)));
  while (server_->RequestCount("/stall") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  client.reset();
  std::promise<void> drained;
  // A task posted after the reset gives the looper a turn to deliver any late callback before the
  // log is checked.
  io->PostTask([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_TRUE(delegate.log.events().empty());
}

// Every transfer of the process checks the server against one shared set of
// trusted certificates. A second server has a certificate from another CA.
class TrustedSetTest : public HttpClientTest {
 protected:
  void SetUp() override {
    HttpClientTest::SetUp();
    std::string error;
    ASSERT_TRUE(parlane_test::MakeTestCertificates(other_dir_.path(), {"localhost"}, &other_, &error)) << error;
    // The second server's certificate, for "localhost", is issued by a CA of its own that the
    // fixture's test CA does not cover.
    other_server_ = std::make_unique<parlane_test::HttpsServer>(other_.server_cert, other_.server_key);
    ASSERT_TRUE(other_server_->Start(&error)) << error;
    other_server_->Handle("/ok", [](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.body = "{\"code\":0}";
      return r;
    });
  }

  void TearDown() override {
    // The extra server is stopped before the base fixture's own teardown.
    other_server_->Stop();
    HttpClientTest::TearDown();
  }

  const Events kOk{"headers 200", "response 200", "complete 200 {\"code\":0}"};
  const Events kUntrusted{"hint " + std::to_string(kUntrustedCode), "complete 0 "};
  const Events kBadCaFile{"hint 77", "complete 0 "};

  parlane_test::TempDir other_dir_;
  parlane_test::TestCertificates other_;
  std::unique_ptr<parlane_test::HttpsServer> other_server_;
};

// The set follows PARLANE_NET_CAFILE from one transfer to the next, whether
// the variable or the file's content changes, and a bad file still fails the
// transfer after good ones (and a good one works again after it).
TEST_F(TrustedSetTest, FollowsTheExtraCaFileFromTransferToTransfer) {
  // extra.pem is rewritten in place across steps, so the set must follow a change of content under
  // the same path, not only a change of variable.
  const std::string extra = work_.File("extra.pem");
  const std::string test_ca = parlane_test::ReadFile(certs_.ca_cert);
  const std::string other_ca = parlane_test::ReadFile(other_.ca_cert);
  auto use = [](const std::string& path) { setenv("PARLANE_NET_CAFILE", path.c_str(), 1); };
  auto write = [&](const std::string& content) {
    ASSERT_TRUE(parlane_test::WriteFile(extra, content));
    use(extra);
  };
  const struct {
    const char* name;
    std::function<void()> arrange;
    Events test_ca_server;
    Events other_ca_server;
  } steps[] = {
      {"the test CA", [&] { use(certs_.ca_cert); }, kOk, kUntrusted},
      {"the other CA's file", [&] { use(other_.ca_cert); }, kUntrusted, kOk},
      {"a file with the test CA", [&] { write(test_ca); }, kOk, kUntrusted},
      {"the same file rewritten with the other CA", [&] { write(other_ca); }, kUntrusted, kOk},
      {"the same file with both", [&] { write(test_ca + other_ca); }, kOk, kOk},
      {"a file without a certificate", [&] { write("not a certificate\n"); }, kBadCaFile, kBadCaFile},
      {"an empty file", [&] { write(""); }, kBadCaFile, kBadCaFile},
      {"a missing file", [&] { use(work_.File("missing.pem")); }, kBadCaFile, kBadCaFile},
      {"the test CA again", [&] { use(certs_.ca_cert); }, kOk, kUntrusted},
      {"no extra file", [] { unsetenv("PARLANE_NET_CAFILE"); }, kUntrusted, kUntrusted},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Each step sets the variable before both fetches; steps run in order and each depends on the
    // one before only through the file on disk.
    step.arrange();
    EXPECT_EQ(Fetch(server_->Url("/ok")), step.test_ca_server);
    EXPECT_EQ(Fetch(other_server_->Url("/ok")), step.other_ca_server);
  }
}

// The first transfers of a process, all at once, agree on one set: each
// server is trusted or not by its CA alone.
TEST_F(TrustedSetTest, ConcurrentTransfersEachCheckTheirServer) {
  // 16 transfers are started before any is awaited, so the first ones overlap. Even indices go to
  // the test-CA server, odd ones to the other server, which the fixture's CA file does not cover.
  constexpr int kTransfers = 16;
  auto io = LooperThread::IOLooper();
  const DWORD io_thread = ThreadOf(io);
  std::vector<std::unique_ptr<RecordingDelegate>> delegates;
  // Declared after delegates, so the clients are destroyed first; each holds a delegate pointer.
  std::vector<std::unique_ptr<HttpClient>> clients;  // go before their delegates
  for (int i = 0; i < kTransfers; ++i) {
    delegates.push_back(std::make_unique<RecordingDelegate>(io_thread));
    clients.push_back(base::net::CreateHttpClient(io, delegates.back().get(), nullptr));
    ASSERT_NE(clients.back(), nullptr);
    const std::string url = (i % 2 ? other_server_ : server_)->Url("/ok");
    ASSERT_TRUE(clients.back()->Execute(base::net::CreateHttpRequest(url, base::net::kHttpMethodGet, true)));
  }
  for (int i = 0; i < kTransfers; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(delegates[i]->log.WaitFor("complete"));
    // Each transfer's result depends only on its own server's CA; sharing the set across the
    // concurrent transfers does not change it.
    EXPECT_EQ(delegates[i]->log.events(), i % 2 ? kUntrusted : kOk);
    EXPECT_EQ(delegates[i]->wrong_thread.load(), 0);
  }
}

}  // namespace
