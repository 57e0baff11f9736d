// ferrule's events end to end: the built program runs against the local
// update service and the test collector, and the collector decodes what the
// reporting SDK sent.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../tally_deviceid/fake_machine.h"
#include "parlane_test/ferrule_run.h"
#include "parlane_test/hex.h"
#include "parlane_test/loopback.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"
#include "test_collector.h"
#include "update_service.h"
#include "util/util.h"

namespace {

namespace fs = std::filesystem;
using Params = std::map<std::string, std::string>;

// FERRULE_UPDATE_HOST is a build-time macro. The test certificates are issued for this name, and
// both the offered package URL and the expected http_url are built from it.
constexpr char kHost[] = FERRULE_UPDATE_HOST;
// Passed as ferrule's only argument. Every event is expected to echo it back as app_main_version.
constexpr char kVersion[] = "3.20.0";
// The version the update service offers. It is expected as target_version in every event after the
// first, and inside body_str of the check result.
constexpr char kTargetVersion[] = "5.6.7";
// Every upload's header must carry this key once the tap's frame is decoded.
constexpr char kAppKey[] = "1441F2QFQ9EG4LTS";

// The longest the SDK may hold up ferrule's exit: its stop time-out, then the
// short receive wait of an attempt under way; plus room for the process's own
// teardown on a loaded machine.
constexpr auto kStopTimeout = std::chrono::milliseconds(1000);
constexpr auto kShortSocketWait = std::chrono::milliseconds(500);
// Together these bound the first run's exit_delay in the unreachable-collector test: 1000 + 500 +
// 1000 = 2500 ms.
constexpr auto kTeardownRoom = std::chrono::milliseconds(1000);

// The index is the expected seq. kEventCodes[i] must arrive with seq i, exactly once per run.
const char* const kEventCodes[] = {"outlookplugin_checkupdate_start", "outlookplugin_checkupdate_result",
                                   "outlookplugin_download_start", "outlookplugin_download_result"};

// The installer: notes when it was started (nanoseconds since 1970), which
// is when ferrule begins to end.
std::string Installer() {
  // The script writes to a .tmp name and then renames it. A reader polling for the final name
  // therefore sees either no file or a whole number, which RunFerrule parses with stoll.
  std::string script =
      "#!/bin/sh\n"
      "date +%s%N > \"$EVENTS_INSTALLER_STARTED.tmp\" && mv \"$EVENTS_INSTALLER_STARTED.tmp\" "
      "\"$EVENTS_INSTALLER_STARTED\"\n"
      "exit 0\n";
  // Appends 512 lines of 127 '#' plus a newline, 65536 bytes in all. They come after exit 0, so
  // the shell never reaches them, but they enlarge the package that is served and downloaded.
  for (int i = 0; i < 512; ++i) script += std::string(127, '#') + "\n";
  return script;
}

using parlane_test::IsGuidText;

// Accepts exactly 32 lowercase hex digits. Uppercase letters or any other length fail, so the md5
// text compared in the two-process test must be lowercase.
bool IsDeviceIdText(const std::string& text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Compares seq as a number, so "10" sorts after "9". The sort is stable, so events with equal seq
// keep their arrival order. at() throws if an event lacks seq, which fails the test.
std::vector<tally_tools::CollectedEvent> BySeq(std::vector<tally_tools::CollectedEvent> events) {
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return std::stoull(a.event.params.at("seq")) < std::stoull(b.event.params.at("seq"));
  });
  return events;
}

// Passes every connection on to the collector and keeps the bytes the client
// sent, so that the request header of each upload can be read.
class FrameTap {
 public:
  // Binds loopback port 0 and reads the port the kernel chose back with getsockname. If any step
  // fails, the test is marked failed and no acceptor thread starts, so port_ stays 0.
  explicit FrameTap(uint16_t collector_port) : collector_port_(collector_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "the tap cannot listen";
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started only after port_ is known, so endpoint() is valid as soon as the constructor
    // returns.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~FrameTap() {
    // Set before the shutdown. When accept then fails, AcceptLoop sees stopping_ and returns
    // instead of retrying.
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // pipes_ is joined only after the acceptor has ended, because only the acceptor appends to it.
    // Each pipe ends once both sides close, or within one 100 ms poll after stopping_.
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& pipe : pipes_) pipe.join();
    ::close(listener_);
  }
  // Handed to ferrule as its collector address, so every upload passes through the tap.
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock. A frame is recorded only when its connection ends, so an
  // upload still in progress is not included.
  std::vector<std::string> Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
  }
  // Retries only on EINTR while not stopping. Any other accept error, including the one caused by
  // the destructor's shutdown, ends the loop.
  void AcceptLoop() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_ || errno != EINTR) return;
        continue;
      }
      // One thread per accepted connection. These threads stay in pipes_ until the destructor
      // joins them.
      pipes_.emplace_back([this, client] { Pipe(client); });
    }
  }
  // Copies both ways until both sides are done; a half-close is passed on.
  void Pipe(int client) {
    // Each client connection gets its own fresh connection to the collector. If that connect
    // fails, both sockets are closed and an empty frame is still recorded.
    const int collector = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(collector_port_);
    std::string sent;
    if (::connect(collector, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      bool client_open = true, collector_open = true;
      char buffer[4096];
      // Runs until both directions have ended, or until the destructor sets stopping_.
      while ((client_open || collector_open) && !stopping_) {
        pollfd fds[2] = {{client, static_cast<short>(client_open ? POLLIN : 0), 0},
                         {collector, static_cast<short>(collector_open ? POLLIN : 0), 0}};
        // The 100 ms time-out lets stopping_ be rechecked. Poll time-outs and errors both just
        // loop again.
        if (::poll(fds, 2, 100) <= 0) continue;
        // POLLHUP and POLLERR are included so a closed or failed peer is noticed. recv then
        // returns 0 or -1, and both count as that side being done.
        if (client_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
          if (n > 0) {
            sent.append(buffer, static_cast<size_t>(n));
            ::send(collector, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
          } else {
            // Passes the client's end of request on as a half-close, while the collector's reply
            // can still flow back.
            client_open = false;
            ::shutdown(collector, SHUT_WR);
          }
        }
        if (collector_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
          const ssize_t n = ::recv(collector, buffer, sizeof(buffer), 0);
          if (n > 0) {
            ::send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
          } else {
            // The same for the other direction: the collector's end is passed on to the client.
            collector_open = false;
            ::shutdown(client, SHUT_WR);
          }
        }
      }
    }
    ::close(collector);
    ::close(client);
    // Only client-to-collector bytes are kept. One connection makes one frame, whatever it
    // carried.
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(sent);
  }

  uint16_t collector_port_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::vector<std::thread> pipes_;  // touched by the acceptor only, joined after it
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;
};

struct FerruleRun {
  parlane_test::ProgramRun program;
  // Taken right after the program ends. It is the upper bound for every event_time and the end
  // point of exit_delay.
  std::chrono::system_clock::time_point ended;
  // From the installer's start to the end of the process; absent when the
  // installer did not note its start.
  std::optional<std::chrono::milliseconds> exit_delay;
};

// For each test: a temp dir, certificates for kHost, and an update service that offers the padded
// installer as addin-setup.exe with its md5 and kTargetVersion. Each test starts its own
// collector.
class FerruleEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    fs::create_directories(tmp_.File("certs"));
    ASSERT_TRUE(parlane_test::MakeTestCertificates(tmp_.File("certs"), {kHost}, &certs_, &error)) << error;
    service_ = std::make_unique<update_service::UpdateService>(certs_.server_cert, certs_.server_key);
    ASSERT_TRUE(service_->Start(&error)) << error;
    const std::string md5 = service_->AddPackage("addin-setup.exe", Installer());
    service_->SetCheckAnswer(update_service::CheckAnswer::Offer(
        std::string("https://") + kHost + update_service::kPackagePrefix + "addin-setup.exe", md5, kTargetVersion));
    // Built from the pid, so separate test processes get separate shared sections. All runs within
    // one test process share this one.
    shm_namespace_ = "ferrule_events_" + std::to_string(::getpid());
  }
  // Each is stopped only if it was created, since a failed ASSERT in SetUp can leave service_ or
  // collector_ null.
  void TearDown() override {
    if (collector_) collector_->Stop();
    if (service_) service_->Stop();
  }

  // Port 0 lets the collector choose its own port. The answers string goes through unchanged: "0"
  // is used for a working collector, "silent" for one that never answers. A failed start is only
  // an EXPECT, so the collector is still returned.
  std::unique_ptr<tally_tools::TestCollector> StartCollector(const std::string& answers) {
    tally_tools::TestCollector::Options options;
    options.answers = answers;
    auto collector = std::make_unique<tally_tools::TestCollector>(options);
    std::string error;
    EXPECT_TRUE(collector->Start(0, &error)) << error;
    return collector;
  }

  // The same name always maps to the same folder. A test that wants two runs to share state passes
  // one path to both.
  std::string AppData(const std::string& name = "appdata") {
    const std::string path = tmp_.File(name);
    fs::create_directories(path);
    return path;
  }

  // Runs ferrule to its end: the update check offers the package, which is
  // downloaded and started.
  FerruleRun RunFerrule(const std::string& appdata, const std::string& collector_endpoint,
                        const Params& more_env = {}) {
    // The atomic counter gives each run its own marker and output file. The two-process test calls
    // this from two threads at once.
    const int run = ++runs_;  // runs may go in parallel
    const std::string started = tmp_.File("installer-started-" + std::to_string(run));
    parlane_test::FerruleOptions options;
    options.args = {kVersion};
    options.appdata = appdata;
    options.update_host = kHost;
    options.update_port = service_->port();
    options.ca_file = certs_.ca_cert;
    options.collector = collector_endpoint;
    // The installer script writes its start time to the file named by EVENTS_INSTALLER_STARTED.
    options.env = {{"PARLANE_SHM_NAMESPACE", shm_namespace_}, {"EVENTS_INSTALLER_STARTED", started}};
    // Applied after the defaults, so the caller can override either default variable.
    for (const auto& [key, value] : more_env) options.env[key] = value;
    options.output_file = tmp_.File("output-" + std::to_string(run) + ".txt");

    FerruleRun result;
    result.program = parlane_test::RunFerrule(options);
    result.ended = std::chrono::system_clock::now();
    // Waits up to 5 s for the marker. Example: a marker of 1000000000000000000 ns is 1000000000000
    // ms; if ended is 1000000001200 ms, exit_delay is 1200 ms. Without the marker, exit_delay
    // stays empty.
    if (parlane_test::WaitForFile(started, std::chrono::seconds(5))) {
      // The nanoseconds are cast to system_clock's own duration before a time_point is built,
      // because that clock's tick is implementation-defined.
      const std::chrono::nanoseconds at(std::stoll(parlane_test::ReadFile(started)));
      result.exit_delay = std::chrono::duration_cast<std::chrono::milliseconds>(
          result.ended - std::chrono::system_clock::time_point(
                             std::chrono::duration_cast<std::chrono::system_clock::duration>(at)));
    }
    return result;
  }

  parlane_test::TempDir tmp_;
  parlane_test::TestCertificates certs_;
  std::unique_ptr<update_service::UpdateService> service_;
  std::unique_ptr<tally_tools::TestCollector> collector_;
  std::string shm_namespace_;
  // Atomic because two threads increment it in the two-process test.
  std::atomic<int> runs_{0};
};

// What the SDK adds to every event of this program, apart from the values
// that change per event (event_time, log_id) or per machine (A3).
Params Common(const std::string& code, int seq) {
  // Defines the fixed part of each expected event. os_ver is read from the machine running the
  // test. seq is the only per-event number given here.
  return {{"source", "helper"},
          {"app_uid", ""},
          {"app_main_version", kVersion},
          {"outlook_plugin_version", ""},
          {"parlane_platform", "Windows"},
          {"os_ver", util::deviceinfo::GetOSVersion()},
          {"branch", ""},
          {"language", "zh-cn"},
          {"is_overseas", "no"},
          {"plugin_uid", ""},
          {"account_type", "0"},
          {"event_code", code},
          {"seq", std::to_string(seq)},
          {"log_version", "1.1.1.9"},
          {"report_count", "0"}};
}

// Keys in more replace keys of the same name in params. The result is a new map; the argument is
// not modified.
Params With(Params params, const Params& more) {
  for (const auto& [key, value] : more) params[key] = value;
  return params;
}

TEST_F(FerruleEventsTest, TheDownloadRoadSendsItsFourEventsWithEveryParameter) {
  // A collector that answers "0" to every upload.
  collector_ = StartCollector("0");
  // The tap sits between ferrule and the collector, so each upload's raw request can be decoded
  // here.
  FrameTap tap(collector_->port());
  // Lower bound for every event_time, taken before ferrule starts.
  const auto before = std::chrono::system_clock::now();
  const FerruleRun run = RunFerrule(AppData(), tap.endpoint());
  ASSERT_TRUE(collector_->WaitForAccepted(4, 10000)) << collector_->Events().size() << " events arrived";

  // One upload per event, each with the application key in its header.
  const std::string private_key = parlane_test::ReadFile(std::string(PARLANE_TEST_DATA_DIR) + "/collector_private.pem");
  const std::vector<std::string> frames = tap.Frames();
  // Four frames means four connections, one per event.
  ASSERT_EQ(frames.size(), 4u);
  for (const std::string& frame : frames) {
    tally_tools::DecodedRequest request;
    std::string error;
    ASSERT_TRUE(tally_tools::DecodeRequestFrame(frame, private_key, &request, &error)) << error;
    EXPECT_EQ(request.app_key, kAppKey);
    // Each decoded upload carries exactly one event, which rules out batching on this path.
    EXPECT_EQ(request.events.size(), 1u);
  }

  const auto events = BySeq(collector_->Events());
  ASSERT_EQ(events.size(), 4u);
  // Exactly one update check is expected. Its path is used to build the expected http_url.
  const auto requests = service_->CheckRequests();
  ASSERT_EQ(requests.size(), 1u);
  // expected[i] belongs to seq i. The check result's body_str holds a placeholder here; the loop
  // checks the real value and then swaps in the same placeholder.
  const Params expected[] = {
      With(Common(kEventCodes[0], 0), {{"install_scene", "4"}, {"install_type", "1"}, {"target_version", ""}}),
      With(Common(kEventCodes[1], 1), {{"install_scene", "1"},
                                       {"install_type", "1"},
                                       {"target_version", kTargetVersion},
                                       {"error_code", "0"},
                                       {"error_description", ""},
                                       {"http_url", std::string("https://") + kHost + requests[0]},
                                       {"body_str", "(checked below)"},
                                       {"recommand_update_tip_status", ""},
                                       {"update_type", "2"}}),
      With(Common(kEventCodes[2], 2), {{"install_scene", "1"},
                                       {"install_type", "1"},
                                       {"target_version", kTargetVersion},
                                       {"update_type", "2"},
                                       {"is_remote_download", "1"}}),
      With(Common(kEventCodes[3], 3), {{"install_scene", "1"},
                                       {"install_type", "1"},
                                       {"target_version", kTargetVersion},
                                       {"update_type", "2"},
                                       {"is_remote_download", "1"},
                                       {"error_code", "0"},
                                       {"error_description", "Downloaded"}}),
  };

  // Converts to milliseconds since 1970, the unit event_time is compared in.
  const auto ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  std::set<std::string> log_ids;
  // The device id is taken from the first event; every other event must carry the same value.
  const std::string device_id = events[0].event.params.at("A3");
  EXPECT_TRUE(IsDeviceIdText(device_id)) << device_id;
  long long previous_time = 0;
  // Events are in seq order. Each event_time must lie in [before, ended] and be no earlier than
  // the one before it.
  for (size_t i = 0; i < events.size(); ++i) {
    SCOPED_TRACE(kEventCodes[i]);
    EXPECT_EQ(events[i].event.event_code, kEventCodes[i]);
    Params params = events[i].event.params;
    EXPECT_EQ(params["A3"], device_id);
    EXPECT_TRUE(IsGuidText(params["log_id"])) << params["log_id"];
    log_ids.insert(params["log_id"]);
    const long long event_time = std::stoll(params["event_time"]);
    EXPECT_GE(event_time, ms(before));
    EXPECT_LE(event_time, ms(run.ended));
    EXPECT_GE(event_time, previous_time);
    previous_time = event_time;
    // Removes the per-event values so the whole map can be compared with expected. The operator[]
    // lookups above insert empty entries for missing keys, and this erase removes them again.
    for (const char* varying : {"A3", "log_id", "event_time"}) params.erase(varying);
    // For the check result, body_str must contain the offered version as "version":"5.6.7". It is
    // then set to the placeholder that expected uses.
    if (i == 1) {
      EXPECT_NE(params["body_str"].find(std::string("\"version\":\"") + kTargetVersion + "\""), std::string::npos)
          << params["body_str"];
      params["body_str"] = "(checked below)";
    }
    // Compares whole maps: any missing, extra or different parameter fails.
    EXPECT_EQ(params, expected[i]);
  }
  // Four distinct log_ids, so no id is reused within a run.
  EXPECT_EQ(log_ids.size(), 4u);
}

// The collector is unreachable: ferrule ends no later than the SDK's stop
// time-out plus the short socket waits allow, and keeps the events, which the
// next run (collector up) delivers together with its own.
struct Unreachable {
  const char* name;
  const char* answers;  // nullptr: nothing listens on the port
};

// Runs the unreachable-collector test once for each Unreachable value.
class UnreachableCollectorTest : public FerruleEventsTest, public ::testing::WithParamInterface<Unreachable> {};

TEST_P(UnreachableCollectorTest, ExitWaitsAtMostTheStopTimeOutAndTheNextRunDeliversEverything) {
  std::unique_ptr<tally_tools::TestCollector> broken;
  // Defaults to an unused loopback port that nothing listens on. It is replaced by a silent
  // collector's endpoint when answers is set.
  std::string endpoint = "127.0.0.1:" + std::to_string(parlane_test::UnusedLoopbackPort());
  if (GetParam().answers != nullptr) {
    broken = StartCollector(GetParam().answers);
    endpoint = broken->endpoint();
  }
  const std::string appdata = AppData();
  const FerruleRun first = RunFerrule(appdata, endpoint);
  // The broken collector is stopped before the working one starts, so nothing sent later can reach
  // it.
  if (broken) broken->Stop();
  ASSERT_TRUE(first.exit_delay.has_value()) << "the installer did not note its start";
  // Records the delay in the test's report as a property, whether or not the bound holds.
  RecordProperty("exit_delay_ms", static_cast<int>(first.exit_delay->count()));
  // At most 2500 ms from the installer's start to the end of the process.
  EXPECT_LE(first.exit_delay->count(), (kStopTimeout + kShortSocketWait + kTeardownRoom).count());

  collector_ = StartCollector("0");
  // Uses the same appdata, so the second run finds the events the first run kept.
  RunFerrule(appdata, collector_->endpoint());
  // 8 events: the 4 kept from the first run plus the second run's own 4.
  ASSERT_TRUE(collector_->WaitForAccepted(8, 15000)) << collector_->Events().size() << " events arrived";
  std::map<std::string, int> per_code;
  std::map<std::string, int> per_seq;
  std::set<std::string> log_ids;
  for (const auto& event : collector_->Events()) {
    ++per_code[event.event.event_code];
    // Each seq from 0 to 3 appears twice, so each run's events are numbered from 0.
    ++per_seq[event.event.params.at("seq")];
    log_ids.insert(event.event.params.at("log_id"));
  }
  EXPECT_EQ(collector_->Events().size(), 8u);
  // Eight distinct log_ids: no event is delivered twice and none is given a new id.
  EXPECT_EQ(log_ids.size(), 8u);
  for (const char* code : kEventCodes) EXPECT_EQ(per_code[code], 2) << code;
  EXPECT_EQ(per_seq, (std::map<std::string, int>{{"0", 2}, {"1", 2}, {"2", 2}, {"3", 2}}));
}

// The third argument uses the param's name as the test-name suffix, giving nothing_listening and
// never_answers.
INSTANTIATE_TEST_SUITE_P(Collectors, UnreachableCollectorTest,
                         ::testing::Values(Unreachable{"nothing_listening", nullptr},
                                           Unreachable{"never_answers", "silent"}),
                         [](const ::testing::TestParamInfo<Unreachable>& info) { return info.param.name; });

// Two ferrule processes on different network adapters, started together,
// share one identifier: the first computes it, the other takes it from the
// shared section, so only the first writes its profile cache.
TEST_F(FerruleEventsTest, TwoProcessesStartedTogetherShareOneIdentifier) {
  collector_ = StartCollector("0");
  // Slow downloads keep both processes alive together.
  service_->SetPackageThrottle(4096, 10);
  // Two fake machines that differ only in the MAC of eth0.
  fake::Machine machines[2];
  machines[0].AddInterface({"eth0", "02:00:00:00:00:01"});
  machines[1].AddInterface({"eth0", "02:00:00:00:00:02"});

  std::vector<std::thread> threads;
  for (fake::Machine& machine : machines) {
    Params env = machine.Environment("Fake(R) CPU");
    env.erase("PARLANE_SHM_NAMESPACE");  // both in this test's name space
    // APPDATA is dropped from the machine's environment; RunFerrule sets the appdata folder
    // through its own options.
    env.erase("APPDATA");
    // env is captured by value. machine is captured by reference, which stays valid because every
    // thread is joined before machines goes out of scope.
    threads.emplace_back([this, &machine, env] { RunFerrule(machine.appdata().string(), collector_->endpoint(), env); });
  }
  for (std::thread& thread : threads) thread.join();

  ASSERT_TRUE(collector_->WaitForAccepted(8, 15000)) << collector_->Events().size() << " events arrived";
  std::set<std::string> ids;
  for (const auto& event : collector_->Events()) ids.insert(event.event.params.at("A3"));
  // All eight events, four from each process, carry one A3 value.
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(IsDeviceIdText(*ids.begin())) << *ids.begin();
  // Exactly one of the two cache files exists; the ASSERT_NE below fails if both or neither do.
  const bool cached[] = {fs::exists(machines[0].cache_file()), fs::exists(machines[1].cache_file())};
  ASSERT_NE(cached[0], cached[1]) << "exactly one process computes and caches the identifier";
  const int computer = cached[0] ? 0 : 1;
  // The identifier is the md5 of the computing machine's MAC with colons removed. For machine 0
  // that is the md5 of "020000000001".
  EXPECT_EQ(*ids.begin(), fake::Md5Hex(computer == 0 ? "020000000001" : "020000000002"));
  // The cache file written by the computing process must contain "config5=1".
  EXPECT_NE(fake::ReadFile(machines[computer].cache_file()).find("config5=1"), std::string::npos);
}

}  // namespace
