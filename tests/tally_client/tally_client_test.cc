// The client interface of the reporting SDK: the UTF-8 check and its ANSI
// fallback, the event's parameter map (merge order, reserved keys, sequence),
// the common parameters, InitSDK, and Report through to the test collector.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "parlane_test/hex.h"
#include "parlane_test/temp_dir.h"
#include "seq_id_generator.h"
#include "storage.h"
#include "tally_client.h"
#include "tally_config.h"
#include "tally_request.h"
#include "test_collector.h"
#include "utils/log/log.h"
#include "utils/tallyutils.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The process keeps one application-data folder, one name space for the
// shared identifier section and one SDK log for its whole run.
class ClientEnvironment : public ::testing::Environment {
 public:
  // Runs once before any test. The folder outlives all tests and APPDATA points inside it. The
  // namespace includes the pid, so two runs of this binary do not share the identifier section.
  // The SDK logger is initialised once, on the file that SdkLogText reads.
  void SetUp() override {
    dir_ = std::make_unique<parlane_test::TempDir>();
    root() = dir_->path();
    fs::create_directories(root() + "/appdata");
    ::setenv("APPDATA", (root() + "/appdata").c_str(), 1);
    ::setenv("PARLANE_SHM_NAMESPACE", ("tally_client_test_" + std::to_string(::getpid())).c_str(), 1);
    Tally::Logger::GetInstance().Init(utils::Utf8ToUtf16(LogPath().c_str(), -1));
  }
  void TearDown() override {
    // Flushes the logger before the folder that holds its file is removed.
    Tally::Logger::GetInstance().Flush();
    dir_.reset();
  }
  // A function-local static, so static helpers and tests can reach the path without holding the
  // environment object.
  static std::string& root() {
    static std::string path;
    return path;
  }
  static std::string LogPath() { return root() + "/tally_report.log"; }

 private:
  std::unique_ptr<parlane_test::TempDir> dir_;
};

::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new ClientEnvironment);

std::string SdkLogText() {
  // Flushes first, so lines the SDK logged just before are already in the file that is read.
  Tally::Logger::GetInstance().Flush();
  return parlane_test::ReadFile(ClientEnvironment::LogPath());
}

using parlane_test::Hex;
using parlane_test::IsGuidText;

// The process-wide maps are emptied around every test.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    ::unsetenv("TALLY_COLLECTOR");
  }
  // Empties both process-wide maps, so one test's values never reach the next. TearDown also drops
  // the TALLY_COLLECTOR that StartCollector may have set.
  static void Reset() {
    GetCommonParams().clear();
    set_override_params({});
  }
};

// ------------------------------------------------------------ Utf8Check

TEST(Utf8Check, ValidTextStaysAndOtherTextIsReadAsWindows1252WithinItsRoom) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // As these expectations show, non-UTF-8 input is converted as Windows-1252 into room of twice
  // its length plus two bytes, terminator included. One euro needs 3+1 of 4 bytes, and "a" plus a
  // euro needs 1+3+1 of 6. Two euros need 3+3+1 = 7 of 6 and fall back to the fixed error text.
  const Case cases[] = {
      {"empty stays empty", "", ""},
      {"ascii", "helper", "helper"},
      {"chinese", "\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"four-byte sequence", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"latin-1 e acute", "\xE9", "\xC3\xA9"},
      {"word with latin-1 byte", "caf\xE9", "caf\xC3\xA9"},
      {"cut sequence", "\xC3", "\xC3\x83"},
      {"lone continuation byte", "\xA9", "\xC2\xA9"},
      {"euro alone fits its 4 bytes", "\x80", "\xE2\x82\xAC"},
      {"a and euro fit 6 bytes", "a\x80", "a\xE2\x82\xAC"},
      {"two euros need 7 of 6 bytes", "\x80\x80", "Invalid UTF-8 String"},
      {"three curly quotes", "\x93\x94\x93", "Invalid UTF-8 String"},
  };
  for (const Case& c : cases) {
    // Both sides are compared as Hex text, so a failure prints readable bytes.
    EXPECT_EQ(Hex(Utf8Check(c.in)), Hex(c.out)) << c.name;
  }
}

TEST(AnsiToUtf8, AnswersTheNeededSizeAndConvertsOnlyWhatFits) {
  const char text[] = "caf\xE9\x80";  // 5 bytes + terminator
  // With no output buffer, the call answers the size needed: c, a and f (3 bytes), plus 2 for e
  // acute, 3 for the euro and 1 for the terminator, give 9. With length 5 the terminator is
  // outside the input, so the answer is 8.
  EXPECT_EQ(AnsiToUtf8(text, 6, nullptr, 0), 9);  // c a f C3A9 E282AC 00
  EXPECT_EQ(AnsiToUtf8(text, 5, nullptr, 100), 8);

  char out[16];
  std::fill(std::begin(out), std::end(out), 'x');
  // A buffer of exactly the needed size converts everything and returns the count written.
  EXPECT_EQ(AnsiToUtf8(text, 6, out, 9), 9);
  EXPECT_EQ(std::string(out), "caf\xC3\xA9\xE2\x82\xAC");

  std::fill(std::begin(out), std::end(out), 'x');
  // A buffer one byte short converts nothing and returns 0, as do empty and null input.
  EXPECT_EQ(AnsiToUtf8(text, 6, out, 8), 0);
  EXPECT_EQ(AnsiToUtf8(text, 0, out, 16), 0);
  EXPECT_EQ(AnsiToUtf8(nullptr, 3, out, 16), 0);
}

TEST(CreateGuidString, GivesDistinctUpperCaseGuids) {
  std::set<std::string> seen;
  // Each of the 2000 GUIDs must have the right form; the final set size then proves that none
  // repeated.
  for (int i = 0; i < 2000; ++i) {
    const std::string guid = CreateGuidString();
    ASSERT_TRUE(IsGuidText(guid)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

// ------------------------------------------------------- MakeTallyRequest

TEST_F(ClientTest, MakeTallyRequestPrecedenceIsOverrideThenReservedThenCommonThenCaller) {
  // Each key is placed in a chosen subset of the four sources, so its final value shows which
  // source won.
  GetCommonParams() = {{"source", "helper"},
                       {"in_common_and_caller", "common"},
                       {"event_code", "common"},
                       {"log_version", "common"},
                       {"in_all_but_reserved", "common"}};
  set_override_params({{"log_version", [] { return std::string("override"); }},
                       {"in_all_but_reserved", [] { return std::string("override"); }},
                       {"only_override", [] { return std::string("override"); }}});
  const TallyParams caller = {{"only_caller", "caller"},       {"in_common_and_caller", "caller"},
                              {"source", "caller"},            {"event_code", "caller"},
                              {"seq", "caller"},               {"report_count", "caller"},
                              {"log_version", "caller"},       {"in_all_but_reserved", "caller"}};

  const TallyParams event = MakeTallyRequest("the_event", caller, 1700000000123);

  struct Expect {
    const char* key;
    std::string value;
  };
  // Caller values survive only where no other source sets the key, and common beats caller.
  // Override beats both common and the reserved log_version. event_code, report_count, seq,
  // event_time and log_id are filled in whatever the caller gave.
  const Expect expected[] = {
      {"only_caller", "caller"},      {"in_common_and_caller", "common"}, {"source", "helper"},
      {"event_code", "the_event"},    {"report_count", "0"},              {"log_version", "override"},
      {"in_all_but_reserved", "override"}, {"only_override", "override"}, {"event_time", "1700000000123"},
  };
  for (const Expect& e : expected) {
    ASSERT_EQ(event.count(e.key), 1u) << e.key;
    EXPECT_EQ(event.at(e.key), e.value) << e.key;
  }
  // seq comes from the SDK's own counter, so the test checks only that the caller's value was
  // replaced.
  EXPECT_NE(event.at("seq"), "caller");
  EXPECT_TRUE(IsGuidText(event.at("log_id"))) << event.at("log_id");
  std::set<std::string> keys;
  for (const auto& pair : event) keys.insert(pair.first);
  // Comparing the whole key set proves that nothing else was added.
  EXPECT_EQ(keys, (std::set<std::string>{"only_caller", "in_common_and_caller", "source", "event_code", "seq",
                                         "report_count", "log_version", "in_all_but_reserved", "only_override",
                                         "event_time", "log_id"}));
}

TEST_F(ClientTest, MakeTallyRequestChecksCallerAndOverrideValuesButNotCommonOnes) {
  // Common values were checked when they were set; a value put there by hand
  // goes out as it is.
  GetCommonParams()["raw_common"] = "\xE9";
  set_override_params({{"from_provider", [] { return std::string("\xE9"); }},
                       {"provider_fails_check", [] { return std::string("\x80\x80"); }}});
  // Caller values pass through the UTF-8 check and an empty one stays empty; the time -5 is
  // written out as given.
  const TallyParams event = MakeTallyRequest("e", {{"from_caller", "\xE9"}, {"empty", ""}}, -5);
  EXPECT_EQ(event.at("from_caller"), "\xC3\xA9");
  EXPECT_EQ(event.at("empty"), "");
  EXPECT_EQ(event.at("raw_common"), "\xE9");
  EXPECT_EQ(event.at("from_provider"), "\xC3\xA9");
  // Provider results go through the same check, so a value that overflows the fallback's room
  // becomes the fixed error text.
  EXPECT_EQ(event.at("provider_fails_check"), "Invalid UTF-8 String");
  EXPECT_EQ(event.at("event_time"), "-5");
}

TEST_F(ClientTest, OverrideProvidersAreAskedAnewForEveryEvent) {
  int calls = 0;
  // The counter is captured by reference, so each result shows how many times the provider has
  // run.
  set_override_params({{"source", [&calls] { return "call" + std::to_string(++calls); }}});
  GetCommonParams()["source"] = "helper";
  EXPECT_EQ(MakeTallyRequest("a", {}, 0).at("source"), "call1");
  EXPECT_EQ(MakeTallyRequest("b", {}, 0).at("source"), "call2");
  // Assigning the current map back keeps the same provider: the count goes on to 3 instead of
  // restarting.
  set_override_params(GetOverrideParams());  // itself: nothing changes
  EXPECT_EQ(MakeTallyRequest("c", {}, 0).at("source"), "call3");
  set_override_params({});
  // With the override gone, the common value shows through again.
  EXPECT_EQ(MakeTallyRequest("d", {}, 0).at("source"), "helper");
  // A key without a provider gives an empty value instead of throwing out of Report.
  set_override_params({{"source", nullptr}});
  EXPECT_EQ(MakeTallyRequest("e", {}, 0).at("source"), "");
}

TEST_F(ClientTest, EventsOfTheSameMillisecondShareTheTimeNotTheIdAndCountUp) {
  // Both events get the time 42 taken from the argument, while log_id and seq still differ per
  // call.
  const TallyParams first = MakeTallyRequest("x", {}, 42);
  const TallyParams second = MakeTallyRequest("y", {}, 42);
  EXPECT_EQ(first.at("event_time"), second.at("event_time"));
  EXPECT_NE(first.at("log_id"), second.at("log_id"));
  EXPECT_EQ(std::stoull(second.at("seq")), std::stoull(first.at("seq")) + 1);
  for (const TallyParams* event : {&first, &second}) {
    // log_version and report_count take the same fixed values on every event built here.
    EXPECT_EQ(event->at("log_version"), "1.1.1.9");
    EXPECT_EQ(event->at("report_count"), "0");
  }
}

TEST_F(ClientTest, ConcurrentEventsGetDistinctConsecutiveSequenceNumbers) {
  // 8 threads of 400 calls each give 3200 sequence numbers.
  constexpr int kThreads = 8;
  constexpr int kEach = 400;
  std::vector<std::vector<unsigned long long>> seqs(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seqs] {
      for (int i = 0; i < kEach; ++i) seqs[t].push_back(std::stoull(MakeTallyRequest("c", {}, 0).at("seq")));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<unsigned long long> all;
  for (const auto& per_thread : seqs) {
    // Within one thread the numbers only grow.
    EXPECT_TRUE(std::is_sorted(per_thread.begin(), per_thread.end()));
    all.insert(per_thread.begin(), per_thread.end());
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  // 3200 distinct values whose span max - min + 1 is also 3200 can have no gaps; for example, 100
  // through 3299.
  EXPECT_EQ(*all.rbegin() - *all.begin() + 1, static_cast<unsigned long long>(kThreads * kEach));
}

// ------------------------------------------------------ set_common_params

TEST_F(ClientTest, SetCommonParamsMergesChecksAndLogsTheDeviceId) {
  TallyClient::set_common_params({{"a", "1"}, {"b", "2"}});
  // When A3 is absent, set_common_params inserts it empty and logs that empty value as the device
  // id.
  ASSERT_EQ(GetCommonParams().count("A3"), 1u) << "an absent A3 is inserted empty";
  EXPECT_EQ(GetCommonParams().at("A3"), "");
  // The whole log line is matched, including the tag, function, line and the "\r\n" ending, so a
  // change to the logger's layout fails here.
  EXPECT_THAT(SdkLogText(), HasSubstr("[Info][tally_client:TallyClient::set_common_params@:168] Live Debug Device Id: \r\n"));

  GetCommonParams()["A3"] = "00112233445566778899aabbccddeeff";
  // Merging keeps keys already present (A3, a), replaces b, and converts the Latin-1 byte in c to
  // UTF-8.
  TallyClient::set_common_params({{"b", "3"}, {"c", "\xE9"}});
  const TallyParams expected = {
      {"A3", "00112233445566778899aabbccddeeff"}, {"a", "1"}, {"b", "3"}, {"c", "\xC3\xA9"}};
  EXPECT_EQ(GetCommonParams(), expected);
  EXPECT_THAT(SdkLogText(), HasSubstr("] Live Debug Device Id: 00112233445566778899aabbccddeeff"));

  // An A3 given by the caller replaces the stored one.
  TallyClient::set_common_params({{"A3", "mine"}});
  EXPECT_EQ(GetCommonParams().at("A3"), "mine");
}

// ------------------------------------------------------- InitSDK / Report

std::string ExpectedDeviceId() {
  // Gives the 16 bytes from the sequence-id generator as 32 lower-case hex digits, the value the
  // tests expect for A3.
  BYTE id[16] = {0};
  OvMacID::CSeqIDGenerator generator;
  generator.GetSeqID(id);
  return parlane_test::LowerHex(id, sizeof(id));
}

class SdkClientTest : public ClientTest {
 protected:
  // The SDK is stopped before the collector it may still be sending to. The stored config is then
  // reset, so the next test starts from defaults.
  void TearDown() override {
    TallyClient::UninitSDK();
    if (collector_) collector_->Stop();
    GetTallyConfig() = TallyConfig();
    ClientTest::TearDown();
  }
  TallyConfig Config(bool debug) const {
    TallyConfig config;
    config.app_key = "CLIENTTESTKEY001";
    config.transport_type = 1;
    config.header_text_10 = "ten";
    config.spare_text = "spare";
    config.header_text_2 = "two";
    config.debug = debug;
    // The store lives in this test's own folder, so every test starts with an empty store.
    config.db_dir = dir_.path();
    config.log_path = utils::Utf8ToUtf16(ClientEnvironment::LogPath().c_str(), -1);
    config.stop_timeout_ms = 1000;
    return config;
  }
  void StartCollector(const std::string& answers) {
    tally_tools::TestCollector::Options options;
    options.answers = answers;
    collector_ = std::make_unique<tally_tools::TestCollector>(options);
    std::string error;
    // Port 0 lets the collector pick a free port. Its endpoint is then put in TALLY_COLLECTOR, so
    // the SDK's reports go to it.
    ASSERT_TRUE(collector_->Start(0, &error)) << error;
    ::setenv("TALLY_COLLECTOR", collector_->endpoint().c_str(), 1);
  }

  parlane_test::TempDir dir_;
  std::unique_ptr<tally_tools::TestCollector> collector_;
};

TEST_F(SdkClientTest, InitSdkStoresTheRecordSetsA3AndLogs) {
  StartCollector("0");
  const std::string device_id = ExpectedDeviceId();
  ASSERT_EQ(device_id.size(), 32u);
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug" : "no debug");
    // Cleared on each pass, so the A3 check sees only what this InitSDK call added.
    GetCommonParams().clear();
    const TallyConfig given = Config(debug);
    TallyClient::InitSDK(given);

    const TallyConfig& stored = GetTallyConfig();
    // With debug set, a different app key replaces the given one, and the stored debug flag is
    // false in both passes.
    EXPECT_EQ(stored.app_key, debug ? "YDYZGXIKVXRL9971" : "CLIENTTESTKEY001");
    EXPECT_FALSE(stored.debug);
    EXPECT_EQ(stored.transport_type, given.transport_type);
    EXPECT_EQ(stored.header_text_10, given.header_text_10);
    EXPECT_EQ(stored.spare_text, given.spare_text);
    EXPECT_EQ(stored.header_text_2, given.header_text_2);
    EXPECT_EQ(stored.db_dir, given.db_dir);
    EXPECT_EQ(stored.log_path, given.log_path);
    EXPECT_EQ(stored.stop_timeout_ms, given.stop_timeout_ms);
    // After InitSDK, A3 holding the device id is the only common parameter.
    EXPECT_EQ(GetCommonParams(), (TallyParams{{"A3", device_id}}));
    EXPECT_THAT(SdkLogText(), HasSubstr(std::string("[Info][tally_client:TallyClient::InitSDK@:155] sdk init debug:") +
                                        (debug ? "true" : "false") + ", db path:" + dir_.path()));
    // Stopped inside the loop, so the second pass initialises from scratch.
    TallyClient::UninitSDK();
  }
}

TEST_F(SdkClientTest, ReportedEventsReachTheCollectorWithEveryParameter) {
  StartCollector("0");
  TallyClient::InitSDK(Config(false));
  TallyClient::set_common_params({{"source", "helper"}, {"language", "zh-cn"}});
  // before and after bracket the three calls, so each event_time in milliseconds must fall between
  // them.
  const auto before = std::chrono::system_clock::now();
  TallyClient::Report("first_event", {{"k", "v"}, {"source", "caller"}, {"seq", "x"}}, 0);
  TallyClient::Report("second_event", {{"latin", "\xE9t\xE9"}}, 5);
  TallyClient::Report("third_event", {}, 0);
  const auto after = std::chrono::system_clock::now();
  // Delivery is asynchronous, so the test waits up to 20 s for three accepted events.
  ASSERT_TRUE(collector_->WaitForAccepted(3, 20000));
  TallyClient::UninitSDK();

  std::vector<tally_tools::CollectedEvent> events = collector_->Events();
  ASSERT_EQ(events.size(), 3u);
  // Arrival order is not relied on: sorting by seq restores the order of the Report calls, since
  // seq counts up once per event.
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return std::stoull(a.event.params.at("seq")) < std::stoull(b.event.params.at("seq"));
  });
  const char* codes[] = {"first_event", "second_event", "third_event"};
  const auto ms = [](std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  };
  const unsigned long long first_seq = std::stoull(events[0].event.params.at("seq"));
  std::set<std::string> log_ids;
  for (size_t i = 0; i < events.size(); ++i) {
    const std::map<std::string, std::string>& p = events[i].event.params;
    EXPECT_EQ(events[i].event.event_code, codes[i]);
    EXPECT_EQ(p.at("event_code"), codes[i]);
    EXPECT_EQ(std::stoull(p.at("seq")), first_seq + i);
    // The caller's "source" of the first event lost to the common value, and its "seq" was
    // replaced.
    EXPECT_EQ(p.at("source"), "helper");
    EXPECT_EQ(p.at("language"), "zh-cn");
    EXPECT_EQ(p.at("A3"), ExpectedDeviceId());
    EXPECT_EQ(p.at("log_version"), "1.1.1.9");
    EXPECT_EQ(p.at("report_count"), "0");
    EXPECT_TRUE(IsGuidText(p.at("log_id")));
    log_ids.insert(p.at("log_id"));
    const long long event_time = std::stoll(p.at("event_time"));
    EXPECT_GE(event_time, ms(before));
    EXPECT_LE(event_time, ms(after));
  }
  EXPECT_EQ(log_ids.size(), 3u);
  EXPECT_EQ(events[0].event.params.at("k"), "v");
  EXPECT_EQ(events[1].event.params.at("latin"), "\xC3\xA9t\xC3\xA9");

  // Delivered events leave nothing in the store.
  RequestStorage storage;
  // Same folder and app key the SDK used, so this opens the SDK's own store.
  ASSERT_TRUE(storage.Init(dir_.path(), "CLIENTTESTKEY001"));
  EXPECT_TRUE(storage.LoadPendingRequests(10).empty());
}

// The application may stop the SDK from the destructor of a global that was
// built before the transport, so after the transport's own destructor ran.
// The probe does that (and reports once more) and must end cleanly.
TEST(TallyClientExit, TransportStopsBeforeExitCleanUpsAndALaterStopTouchesNothing) {
  // This process holds the computed identifier, so the probe finds it and
  // sets up nothing of the crypto library before its transport starts.
  ASSERT_EQ(ExpectedDeviceId().size(), 32u);
  const parlane_test::TempDir dir;
  const std::string probe = TALLY_CLIENT_EXIT_PROBE;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child points the transport at loopback port 1, so the event cannot be delivered and stays
  // stored. Exit code 127 marks a failed exec.
  if (pid == 0) {
    ::setenv("TALLY_COLLECTOR", "127.0.0.1:1", 1);
    ::execl(probe.c_str(), probe.c_str(), dir.path().c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A crash in the late destructor would show up as a signal, which the message reports.
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The event reported before the exit stays stored for the next run.
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(dir.path(), "EXITPROBEKEY0001"));
  const auto stored = storage.LoadPendingRequests(10);
  // Exactly one stored event, before_exit: the after_end reported from the destructor did not end
  // up in the store.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->event_code, "before_exit");
}

}  // namespace
