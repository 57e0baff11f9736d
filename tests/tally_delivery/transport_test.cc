// The whole delivery path in this process: requests packed on the test's
// threads, the transport worker and pool, a real store file, real loopback
// connections to the test collector.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "storage.h"
#include "tally_config.h"
#include "tally_request.h"
#include "test_support.h"
#include "transport_mgr.h"

namespace delivery_test {
namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool WaitFor(const std::function<bool()>& done, int timeout_ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class TransportTest : public SdkTest {};

TEST_F(TransportTest, EventsFromSeveralThreadsArriveEachExactlyOnce) {
  StartCollector("0");
  StartTransport();
  constexpr int kEvents = 120;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int n = t; n < kEvents; n += kThreads) {
        ReportEvent("tally_load", {{"n", std::to_string(n)}, {"thread", std::to_string(t)}});
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(collector_->WaitForAccepted(kEvents, 30000)) << collector_->AcceptedCount();
  StopTransport();

  const std::map<std::string, int> seen = AcceptedByN(*collector_);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kEvents));
  for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << "n=" << entry.first;
  for (const auto& e : collector_->Events()) {
    EXPECT_EQ(e.event.event_code, "tally_load");
    EXPECT_EQ(std::stoi(e.event.params.at("n")) % kThreads, std::stoi(e.event.params.at("thread")));
  }
  EXPECT_EQ(collector_->DecodeErrors(), 0u);
  EXPECT_TRUE(ReadRows(DbPath()).empty());
}

TEST_F(TransportTest, CollectorAnswersDecideSuccessAndRetries) {
  struct Case {
    const char* answers;
    int failed;         // "Request_Failed" lines
    const char* trace;  // a further trace line expected once, or ""
  } cases[] = {
      {"-1,-1,0", 2, ""},
      {"7", 0, ""},
      {"-2", 0, ""},
      {"empty", 0, "Reponse_Empty_As_Success"},
      {"garbage", 0, "Reponse_Parse_Failed_As_Success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    StartCollector(c.answers);
    const SdkLog log;
    StartTransport();
    ReportEvent("answer_case", {{"n", "0"}});
    ASSERT_TRUE(WaitFor([&] { return log.Count("] Request_Succeed") == 1; }, 10000));
    StopTransport();
    EXPECT_EQ(collector_->Connections(), static_cast<size_t>(c.failed + 1));  // back to back, one per attempt
    EXPECT_EQ(log.Count("] Request_Failed"), c.failed);
    EXPECT_EQ(log.Count("Run_Request, event_code=answer_case"), c.failed + 1);
    if (*c.trace != '\0') {
      EXPECT_EQ(log.Count(c.trace), 1);
    }
    EXPECT_TRUE(ReadRows(DbPath()).empty());
    collector_->Stop();
  }
}

TEST_F(TransportTest, ThreeRefusalsLeaveTheRowIdleForALaterLoad) {
  // The refusals come slowly, so that the transport is stopping while they
  // arrive: a stopping worker retries but does not reload the row.
  StartCollector("-1@300");
  GetTallyConfig().stop_timeout_ms = 10000;
  const SdkLog log;
  StartTransport();
  ReportEvent("refused", {{"n", "0"}});
  ASSERT_TRUE(collector_->WaitUntil([this] { return collector_->Connections() >= 1; }, 5000));
  StopTransport();

  EXPECT_EQ(collector_->Connections(), 3u);
  EXPECT_EQ(log.Count("] Request_Failed, event_code=refused"), 3);
  EXPECT_EQ(log.Count("report_count=3"), 2);  // the third attempt and its failure
  std::vector<Row> rows = ReadRows(DbPath());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].report_count, 3);
  EXPECT_EQ(rows[0].running, 0);
  EXPECT_NE(rows[0].event_content.find("\"report_count\":\"3\""), std::string::npos);

  // A later top-up loads it again and it goes through.
  ASSERT_TRUE(collector_->SetAnswers("0"));
  StartTransport();
  ASSERT_TRUE(collector_->WaitForAccepted(1, 10000));
  ASSERT_TRUE(WaitFor([&] { return log.Count("] Request_Succeed, event_code=refused") == 1; }, 5000));
  StopTransport();
  EXPECT_EQ(collector_->Events().back().event.params.at("report_count"), "3");
  EXPECT_TRUE(ReadRows(DbPath()).empty());
}

TEST_F(TransportTest, CollectorThatNeverAnswersFailsTheAttemptAfterTheReceiveTimeout) {
  StartCollector("silent,0");
  const SdkLog log;
  StartTransport();
  ::testing::internal::CaptureStdout();
  ReportEvent("silent", {{"n", "0"}});
  const bool delivered = WaitFor([&] { return log.Count("] Request_Succeed") == 1; }, 15000);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(out, "recv failed with error: 10060\n");  // WSAETIMEDOUT
  EXPECT_EQ(log.Count("] DoRequest_Failed, event_code=silent"), 1);
  EXPECT_EQ(log.Count("] Request_Failed, event_code=silent"), 1);
}

TEST_F(TransportTest, AttemptsThatNeverReachTheNetworkFailWithoutAConnection) {
  StartCollector("0");

  // The HTTP transport is not supported: every attempt fails.
  GetTallyConfig().transport_type = 0;
  SdkLog log;
  StartTransport();
  ReportEvent("offline", {{"n", "0"}});
  ASSERT_TRUE(WaitFor([&] { return log.Count("] Request_Failed") >= 3; }, 10000));
  StopTransport();
  GetTallyConfig().transport_type = 1;
  // The three attempts of the first load, traced in order, back to back.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const std::string tail = ", event_code=offline, log_id=, event_time=, report_count=" + std::to_string(attempt);
    EXPECT_EQ(log.CountEndings("] DoRequest_Failed" + tail), 1) << attempt;
    EXPECT_EQ(log.CountEndings("] Request_Failed" + tail), 1) << attempt;
  }
  EXPECT_EQ(collector_->Connections(), 0u);

  // A request without a frame sends nothing; the retry packs it anew.
  log = SdkLog();
  StartTransport();
  auto request = std::make_shared<TallyRequest>("unpacked", std::map<std::string, std::string>{{"n", "0"}});
  request->body.clear();
  TransportMgr::GetInstance().AddRequest(request);
  ASSERT_TRUE(WaitFor([&] { return log.Count("] Request_Succeed, event_code=unpacked") == 1; }, 10000));
  StopTransport();
  EXPECT_EQ(log.CountEndings("] Run_Request: [valid], event_code=unpacked, log_id=, event_time=, report_count=1"), 1);
  EXPECT_EQ(log.CountEndings("] Request_Failed, event_code=unpacked, log_id=, event_time=, report_count=1"), 1);
  int sent = 0;
  for (const auto& e : collector_->Events()) sent += e.event.event_code == "unpacked" ? 1 : 0;
  EXPECT_EQ(sent, 1);
}

TEST_F(TransportTest, EventsWaitInTheStoreWhileNothingListens) {
  const SdkLog log;
  StartTransport();  // TALLY_COLLECTOR points at a port where nothing listens
  for (int n = 0; n < 5; ++n) ReportEvent("offline", {{"n", std::to_string(n)}});
  ASSERT_TRUE(WaitFor([&] { return log.Count("] Request_Failed") >= 15; }, 10000));
  StopTransport();
  std::vector<Row> rows = ReadRows(DbPath());
  ASSERT_EQ(rows.size(), 5u);
  for (const Row& row : rows) EXPECT_GE(row.report_count, 3);

  StartCollector("0");
  StartTransport();
  ASSERT_TRUE(collector_->WaitForAccepted(5, 10000));
  ASSERT_TRUE(WaitFor([this] { return ReadRows(DbPath()).empty(); }, 5000));
  StopTransport();
  EXPECT_EQ(AcceptedByN(*collector_).size(), 5u);
}

TEST_F(TransportTest, CollectorThatIsDownGetsThreeAttemptsAtOnceThenOnePerPass) {
  // Every connection is reset: each attempt fails at once. After three
  // attempts back to back the row is idle; each later top-up loads it for one
  // more attempt, until its tenth (from there on it waits (10 - 2)^2 s).
  StartCollector("drop");
  const SdkLog log;
  StartTransport();
  ::testing::internal::CaptureStdout();  // "recv failed with error: ..." of the resets
  ReportEvent("down", {{"n", "0"}});
  // The tenth failure is recorded before it is traced; the next attempt
  // would wait (10 - 2)^2 s.
  const bool ten = WaitFor([&] { return log.Count("] Request_Failed") >= 10; }, 30000);
  const std::vector<Clock::time_point> attempts = collector_->ConnectionTimes();
  StopTransport();
  ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ten) << log.Count("] Request_Failed") << " failures traced";

  std::vector<long long> ms;  // offsets from the first attempt
  for (const Clock::time_point& t : attempts) {
    ms.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - attempts.front()).count());
  }
  std::string timeline;
  for (size_t i = 0; i < ms.size(); ++i) timeline += (i ? "," : "") + std::to_string(ms[i]);
  RecordProperty("attempt_offsets_ms", timeline);
  SCOPED_TRACE("attempts at ms " + timeline);

  ASSERT_EQ(ms.size(), 10u);
  constexpr long long kPassMs = 300;
  // The first three follow each other at once: paced one per pass they
  // would need two passes. (Two passes of room, so a slow machine cannot
  // fail it.)
  EXPECT_LT(ms[2], 2 * kPassMs);
  // Then at most one attempt per pass: no pass-long window holds two reload
  // attempts after the first.
  for (size_t i = 4; i + 1 < ms.size(); ++i) EXPECT_GE(ms[i + 1] - ms[i - 1], kPassMs) << "attempts " << i << " to " << i + 2;
  // So the seven reloads spread over at least five passes.
  EXPECT_GE(ms[9] - ms[3], 5 * kPassMs);
  std::vector<Row> rows = ReadRows(DbPath());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].report_count, 10);
}

TEST_F(TransportTest, StopIsBounded) {
  // Nothing queued: within about one pass of the worker (300 ms), never the
  // stop time-out (made long here, so that waiting it cannot pass for a slow
  // machine).
  GetTallyConfig().stop_timeout_ms = 3000;
  StartTransport();
  auto start = Clock::now();
  StopTransport();
  EXPECT_LT(MsSince(start), 1500);

  // A collector that never answers: the attempt under way when Stop begins
  // and the retries after it use the short time-outs (0.5 s connect wait,
  // 500 ms receive), so Stop ends within stop_timeout_ms plus those, well
  // before the 3 s waits of a running transport would let it.
  StartCollector("silent");
  GetTallyConfig().stop_timeout_ms = 800;
  StartTransport();
  ::testing::internal::CaptureStdout();
  ReportEvent("unanswered", {{"n", "0"}});
  ASSERT_TRUE(collector_->WaitUntil([this] { return collector_->Connections() >= 1; }, 5000));
  start = Clock::now();
  StopTransport();
  const long long elapsed = MsSince(start);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_LT(elapsed, 800 + 500 + 500 + 1200);
  EXPECT_NE(out.find("recv failed with error: 10060"), std::string::npos);
  // Not lost: the row waits for the next start.
  EXPECT_EQ(ReadRows(DbPath()).size(), 1u);
}

TEST_F(TransportTest, StopWaitsItsTimeOutOnceForADrainThatCannotFinish) {
  // Every slot busy for 100 ms per event, and forty times more events than
  // slots: the drain needs about 4 s. Stop waits its time-out once, then the
  // attempts under way (100 ms at most), never twice the time-out.
  StartCollector("0@100");
  constexpr int kStopTimeoutMs = 1000;
  GetTallyConfig().stop_timeout_ms = kStopTimeoutMs;
  StartTransport();
  const int events = static_cast<int>(max_inflight) * 40;
  for (int n = 0; n < events; ++n) ReportEvent("draining", {{"n", std::to_string(n)}});
  ASSERT_TRUE(collector_->WaitUntil([this] { return collector_->Connections() >= 1; }, 5000));
  const auto start = Clock::now();
  StopTransport();
  const long long elapsed = MsSince(start);
  EXPECT_GE(elapsed, kStopTimeoutMs);
  EXPECT_LT(elapsed, 2 * kStopTimeoutMs);
  // What did not drain waits in the store (an attempt that ended after the
  // worker may be both: delivery is at least once).
  std::set<std::string> ns;
  for (const auto& entry : AcceptedByN(*collector_)) ns.insert(entry.first);
  EXPECT_LT(ns.size(), static_cast<size_t>(events));
  for (const Row& row : ReadRows(DbPath())) ns.insert(nlohmann::json::parse(row.event_content).at("n"));
  EXPECT_EQ(ns.size(), static_cast<size_t>(events));
}

TEST(MaxInflightTest, AtLeastOneSendingThread) {
  struct Case {
    unsigned int hardware_threads, max_inflight;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {64, 64}};
  for (const Case& c : cases) EXPECT_EQ(MaxInflightFor(c.hardware_threads), c.max_inflight) << c.hardware_threads;
  EXPECT_EQ(max_inflight, MaxInflightFor(std::thread::hardware_concurrency()));
}

TEST_F(TransportTest, RequestsOfABatchThatFailsAreSentButLeaveNoRow) {
  StartCollector("0");
  {
    RequestStorage store;
    ASSERT_TRUE(store.Init(dir_.path(), "delivery"));
  }
  // A record after which SQLite rolls the whole transaction back.
  Execute(DbPath(),
          "CREATE TRIGGER poison BEFORE INSERT ON tally_events WHEN NEW.event_code = 'poison' "
          "BEGIN SELECT RAISE(ROLLBACK, 'injected'); END");
  // Queued before the start, so that the first pass records them together.
  for (const char* code : {"before", "poison", "after"}) ReportEvent(code, {{"n", code}});
  const SdkLog log;
  StartTransport();
  ASSERT_TRUE(collector_->WaitForAccepted(3, 10000));
  ASSERT_TRUE(WaitFor([&] { return log.Count("] Request_Succeed") == 3; }, 5000));
  StopTransport();
  EXPECT_EQ(log.Count("RequestStorage::CommitBatch"), 1);
  // No row stays behind to be sent a second time at the next start.
  EXPECT_TRUE(ReadRows(DbPath()).empty());
  EXPECT_EQ(AcceptedByN(*collector_).size(), 3u);
}

TEST_F(TransportTest, FaultyStoreDoesNotStopDelivery) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& dir)> prepare;  // answers the db_dir to use
    const char* logged;
    bool file_kept;  // a store file exists afterwards
  } cases[] = {
      {"damaged row",
       [](const std::string& dir) {
         const std::string path = dir + "/tl_delivery_09.db";
         Execute(path,
                 "CREATE TABLE tally_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,"
                 "report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,"
                 "running INTEGER)");
         Execute(path, "INSERT INTO tally_events VALUES (NULL, 'x', 0, 0, 0, '{broken', 0, 0)");
         return dir;
       },
       "bad event_content, row deleted", true},
      {"garbage file",
       [](const std::string& dir) {
         EXPECT_TRUE(WriteFile(dir + "/tl_delivery_09.db", std::string(3000, '\x7f')));
         return dir;
       },
       "db file unusable, moved aside", true},
      {"missing folder", [](const std::string& dir) { return dir + "/missing"; }, "Storage init failed", false},
      {"read-only folder",
       [](const std::string& dir) {
         const std::string folder = dir + "/read_only";
         ::mkdir(folder.c_str(), 0755);
         return MakeFolderReadOnly(folder) ? folder : std::string();
       },
       "Storage init failed", false},
  };
  StartCollector("0");
  std::string not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db_dir = c.prepare(dir.path());
    if (db_dir.empty()) {
      not_run += std::string(not_run.empty() ? "" : "; ") + c.name;
      continue;
    }
    GetTallyConfig().db_dir = db_dir;
    const size_t before = collector_->AcceptedCount();
    const SdkLog log;
    StartTransport();
    for (int n = 0; n < 3; ++n) ReportEvent("faulty_store", {{"n", std::to_string(n)}});
    EXPECT_TRUE(collector_->WaitForAccepted(before + 3, 10000));
    StopTransport();
    EXPECT_EQ(log.Count(c.logged), 1);
    const std::string path = db_dir + "/tl_delivery_09.db";
    EXPECT_EQ(FileExists(path), c.file_kept);
    if (c.file_kept) {
      EXPECT_EQ(IntegrityCheck(path), "ok");
      EXPECT_TRUE(ReadRows(path).empty());
    }
    MakeFolderWritable(db_dir);
  }
  GetTallyConfig().db_dir = dir_.path();
  if (!not_run.empty()) {
    GTEST_SKIP() << "the other cases passed; not run: " << not_run << " (this file system lets this user, uid "
                 << ::geteuid() << ", write into a folder made read-only)";
  }
}

}  // namespace
}  // namespace delivery_test
