// One signed check-domain request, sequentially, against the local
// check-domain service (the built program, on loopback):
//  - BM_SdkVerdict: through the SDK, from Run on the framework thread to
//    HandleBizResponse back on it (what a scanned link costs qrlens);
//  - BM_CurlServiceCa: the curl command sending the same signed POST, one
//    process per request, trusting the service's CA alone;
//  - BM_CurlSystemBundleAndServiceCa: the same with the system's CA bundle
//    and the service's CA in one --cacert file (what parsing the bundle costs
//    a process);
//  - BM_SdkInFlightMemory: the memory of this process while 1,000 requests
//    wait for answers the service never gives (VmRSS before and while they
//    are in flight, VmHWM), the service being a process of its own.
// Wall time per request (UseRealTime).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "check_domain_service.h"
#include "demo_login.h"
#include "framework/host.h"
#include "parlane_test/hex.h"
#include "parlane_test/temp_dir.h"
#include "parlanesdk/host.h"
#include "parlanesdk/signal_request.h"

extern char** environ;

namespace {

using check_domain::kPath;
using parlane_test::ReadFile;
constexpr char kClientVersion[] = "6.12.3";
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";
constexpr int kInFlight = 1000;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A value in kB from /proc/self/status ("VmRSS", "VmHWM").
long StatusKb(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(name) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// The check-domain service as a program of its own, answering every link
// with a verdict except those starting with "stall:", which it never answers.
struct Service {
  parlane_test::TempDir dir;
  pid_t pid = 0;
  std::string host = PARLANE_API_HOST;
  std::string connect_to;
  std::string ca;
  std::string bundle_and_ca;
  std::string log;
  bool ok = false;

  Service() {
    const std::string rules = dir.File("rules.json");
    std::ofstream(rules) << R"([{"match":"stall:","stall":true},)"
                         << R"({"match":"","body":{"code":0,"msg":"ok","data":{"trust_type":1}}}])";
    const std::string service_dir = dir.File("service");
    log = dir.File("service.log");
    std::vector<std::string> args = {CHECK_DOMAIN_SERVICE, "--dir", service_dir, "--rules", rules,
                                     "--exit-after", "1800"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
      pid = 0;
      std::fprintf(stderr, "cannot start %s\n", CHECK_DOMAIN_SERVICE);
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ReadFile(log).find(" on 127.0.0.1:") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "the check-domain service did not come up\n");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    connect_to = ReadFile(service_dir + "/connect_to");
    ca = service_dir + "/ca.pem";
    bundle_and_ca = dir.File("bundle_and_ca.pem");
    std::ofstream(bundle_and_ca) << ReadFile(kSystemBundle) << ReadFile(ca);
    setenv("PARLANE_NET_CONNECT_TO", connect_to.c_str(), 1);
    setenv("PARLANE_NET_CAFILE", ca.c_str(), 1);
    if (!framework::host::StartFrameworkThread()) {
      std::fprintf(stderr, "the framework thread does not start\n");
      return;
    }
    parlanesdk::host::SetLoginState({qrlens_demo::kUid, qrlens_demo::kToken, qrlens_demo::kSignKey, kClientVersion});
    ok = true;
  }

  ~Service() {
    framework::host::StopFrameworkThread();
    if (pid > 0) {
      kill(pid, SIGTERM);
      int status = 0;
      waitpid(pid, &status, 0);
    }
  }

  std::string Url() const { return "https://" + host + kPath; }
};

Service* g_service = nullptr;

// Completion of one request, waited for by the benchmark's thread.
struct Verdict {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool suc = false;
  PARLANE_CGI::Result result;

  void Set(bool s, const PARLANE_CGI::Result& r) {
    std::lock_guard<std::mutex> lock(mu);
    done = true;
    suc = s;
    result = r;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return done; });
  }
};

// The request qrlens sends for a scanned link.
class CheckDomainRequest : public parlanesdk::plugin::ParlaneSignalRequest {
 public:
  CheckDomainRequest(const std::string& url, const std::string& link, std::shared_ptr<Verdict> verdict)
      : verdict_(std::move(verdict)) {
    SetUrl(url);
    SetMethod(parlanesdk::kCGIRequestMethodPost);
    WithAppUid(true);
    WithCommonParams(true);
    WithToken(true);
    WithSign(true);
    AddParams("qrcode", link);
  }
  void HandleBizResponse(bool suc, const PARLANE_CGI::Result& result, const base::json::JsonValue&) override {
    if (verdict_) verdict_->Set(suc, result);
  }

 private:
  std::shared_ptr<Verdict> verdict_;
};

bool Send(const std::string& link, std::shared_ptr<Verdict> verdict) {
  bool ran = false;
  framework::host::RunOnFrameworkThread([&] {
    auto request = std::make_shared<CheckDomainRequest>(g_service->Url(), link, verdict);
    ran = request->Run([request](const parlanesdk::plugin::Result*) {});
  });
  return ran;
}

void BM_SdkVerdict(benchmark::State& state) {
  if (!g_service || !g_service->ok) return state.SkipWithError("no check-domain service");
  int n = 0;
  for (auto _ : state) {
    auto verdict = std::make_shared<Verdict>();
    if (!Send("https://link.example/" + std::to_string(++n), verdict)) return state.SkipWithError("not sent");
    verdict->Wait();
    if (!verdict->suc || verdict->result.biz_code != 0) {
      return state.SkipWithError(("verdict: " + verdict->result.message).c_str());
    }
  }
}

// One curl process sending the signed POST, trusting `cacert`; true when the
// service answered 200 (a refused signature is a 401, which --fail turns
// into a failure).
bool CurlOnce(const std::string& cacert, int n) {
  const std::string body = "qrcode=https%3A%2F%2Flink.example%2F" + std::to_string(n) +
                           "&client_version=" + kClientVersion + "&platform=linux";
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) return false;
  const std::string nonce = parlane_test::LowerHex(random, sizeof random);
  const std::string timestamp = std::to_string(static_cast<long long>(std::time(nullptr)));
  const std::string text = std::string("POST\n") + kPath + "\n" + timestamp + "\n" + nonce + "\n" + body;
  std::vector<std::string> args = {
      "curl", "-q", "--silent", "--show-error", "--fail", "--output", "/dev/null",
      "--connect-to", g_service->connect_to, "--cacert", cacert,
      "-H", "Content-Type: application/x-www-form-urlencoded",
      "-H", std::string("X-Parlane-Uid: ") + qrlens_demo::kUid,
      "-H", std::string("Authorization: Bearer ") + qrlens_demo::kToken,
      "-H", "X-Parlane-Timestamp: " + timestamp,
      "-H", "X-Parlane-Nonce: " + nonce,
      "-H", "X-Parlane-Sign: " + check_domain::HmacSha256Hex(qrlens_demo::kSignKey, text),
      "--data-raw", body, g_service->Url()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void RunCurl(benchmark::State& state, const std::string& cacert) {
  if (!g_service || !g_service->ok) return state.SkipWithError("no check-domain service");
  int n = 0;
  for (auto _ : state) {
    if (!CurlOnce(cacert, ++n)) return state.SkipWithError("curl failed");
  }
}

void BM_CurlServiceCa(benchmark::State& state) { RunCurl(state, g_service ? g_service->ca : ""); }

void BM_CurlSystemBundleAndServiceCa(benchmark::State& state) {
  RunCurl(state, g_service ? g_service->bundle_and_ca : "");
}

void BM_SdkInFlightMemory(benchmark::State& state) {
  if (!g_service || !g_service->ok) return state.SkipWithError("no check-domain service");
  for (auto _ : state) {
    const long before = StatusKb("VmRSS");
    const int stalled_before = Count(ReadFile(g_service->log), "stalled)");
    for (int i = 0; i < kInFlight; ++i) {
      if (!Send("stall:" + std::to_string(i), std::make_shared<Verdict>())) return state.SkipWithError("not sent");
    }
    // In flight: the service has read every request and keeps it unanswered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Count(ReadFile(g_service->log), "stalled)") < stalled_before + kInFlight) {
      if (std::chrono::steady_clock::now() > deadline) {
        parlanesdk::host::CancelRequests();
        return state.SkipWithError("the requests did not all reach the service");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const long during = StatusKb("VmRSS");
    state.counters["rss_before_MB"] = before / 1024.0;
    state.counters["rss_in_flight_MB"] = during / 1024.0;
    state.counters["per_request_kB"] = static_cast<double>(during - before) / kInFlight;
    state.counters["hwm_MB"] = StatusKb("VmHWM") / 1024.0;
    parlanesdk::host::CancelRequests();
    framework::host::WaitUntilIdle(std::chrono::seconds(60));
  }
}

BENCHMARK(BM_SdkVerdict)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);
BENCHMARK(BM_CurlServiceCa)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_CurlSystemBundleAndServiceCa)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
// Last: its stalled connections stay open at the service until it stops.
BENCHMARK(BM_SdkInFlightMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_service = new Service();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete g_service;
  return 0;
}
