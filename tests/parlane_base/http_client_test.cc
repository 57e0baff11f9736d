#include <atomic>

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

class RecordingDelegate : public HttpClient::Delegate {
 public:
  explicit RecordingDelegate(DWORD expected_thread) : expected_thread_(expected_thread) {}
  void OnResponseHeaders(HttpClient*, HttpResponse* r) override { Add("headers " + std::to_string(r->GetStatusCode())); }
  void OnResponse(HttpClient*, HttpResponse* r) override { Add("response " + std::to_string(r->GetStatusCode())); }
  void OnComplete(HttpClient*, HttpResponse* r) override {
    Add("complete " + std::to_string(r->GetStatusCode()) + " " + r->GetBody());
  }
  void OnBadConnectionHint(HttpClient*, const HttpRequest* request, int32_t code, const std::string&) override {
    Add("hint " + std::to_string(code) + (request ? "" : " no-request"));
  }
  bool OnRedirects(HttpClient*, HttpResponse* r) override {
    Add("redirect " + std::to_string(r->GetStatusCode()));
    return follow;
  }

  EventLog log;
  bool follow = true;
  std::atomic<int> wrong_thread{0};

 private:
  void Add(const std::string& e) {
    if (GetCurrentThreadId() != expected_thread_) ++wrong_thread;
    log.Add(e);
  }
  DWORD expected_thread_;
};

class HttpClientTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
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
    auto io = LooperThread::IOLooper();
    RecordingDelegate delegate(ThreadOf(io));
    delegate.follow = delegate_follows;
    auto client = base::net::CreateHttpClient(io, &delegate, nullptr);
    EXPECT_NE(client, nullptr);
    if (!client) return {};
    EXPECT_TRUE(client->Execute(base::net::CreateHttpRequest(url, base::net::kHttpMethodGet, follow_redirects)));
    EXPECT_TRUE(delegate.log.WaitFor("complete")) << url;
    EXPECT_EQ(delegate.wrong_thread.load(), 0);
    return delegate.log.events();
  }
};

using Events = std::vector<std::string>;

TEST_F(HttpClientTest, DeliversStatusAndBodyOnTheLooper) {
  EXPECT_EQ(Fetch(server_->Url("/ok")), (Events{"headers 200", "response 200", "complete 200 {\"code\":0}"}));
  EXPECT_EQ(Fetch(server_->Url("/missing", "127.0.0.1")),
            (Events{"headers 404", "response 404", "complete 404 gone"}));
}

TEST_F(HttpClientTest, FollowsRedirectsOnlyWhenAskedAndAgreed) {
  EXPECT_EQ(Fetch(server_->Url("/old")),
            (Events{"redirect 302", "headers 200", "response 200", "complete 200 {\"code\":0}"}));
  EXPECT_EQ(Fetch(server_->Url("/old"), true, false),
            (Events{"redirect 302", "headers 302", "response 302", "complete 302 "}));
  EXPECT_EQ(Fetch(server_->Url("/old"), false), (Events{"headers 302", "response 302", "complete 302 "}));
}

TEST_F(HttpClientTest, ConnectToSendsAServiceHostToTheLocalServer) {
  const std::string port = std::to_string(server_->port());
  setenv("PARLANE_NET_CONNECT_TO", ("other.example:443:127.0.0.1:1,update.parlane.example:443:127.0.0.1:" + port).c_str(),
         1);
  EXPECT_EQ(Fetch("https://update.parlane.example/ok?nonce=1"),
            (Events{"headers 200", "response 200", "complete 200 {\"code\":0}"}));
  // The certificate is still checked against the requested host.
  setenv("PARLANE_NET_CONNECT_TO", ("wrong.example:443:127.0.0.1:" + port).c_str(), 1);
  EXPECT_EQ(Fetch("https://wrong.example/ok"),
            (Events{"hint " + std::to_string(kUntrustedCode), "complete 0 "}));
}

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
    setenv("PARLANE_NET_CAFILE", certs_.ca_cert.c_str(), 1);
    c.arrange();
    EXPECT_EQ(Fetch(c.url()), (Events{"hint " + std::to_string(c.code), "complete 0 "}));
  }
}

// An answer is kept up to 1 MiB of body; past that the transfer is given up
// with libcurl's "maximum file size exceeded" code, whether the length was
// declared or the bytes just keep coming.
TEST_F(HttpClientTest, AnswersPastOneMebibyteAreGivenUp) {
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
    server_->Handle("/big", [&](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.body = body;
      r.endless = c.endless;
      return r;
    });
    const Events events = Fetch(server_->Url("/big"));
    if (c.kept) {
      ASSERT_EQ(events.size(), 3u);
      EXPECT_TRUE(events.back() == "complete 200 " + body) << events.back().size();
    } else {
      EXPECT_EQ(events, (Events{"hint " + std::to_string(kTooLargeCode), "complete 0 "}));
    }
  }
}

TEST_F(HttpClientTest, RefusesWhatItCannotSendAndCancelsSilentlyOnDestruction) {
  auto io = LooperThread::IOLooper();
  RecordingDelegate delegate(ThreadOf(io));
  auto client = base::net::CreateHttpClient(io, &delegate, nullptr);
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
  io->PostTask([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_TRUE(delegate.log.events().empty());
}

}  // namespace
