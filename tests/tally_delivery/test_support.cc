/*
 * Support code for the delivery tests. A global gtest environment sends the SDK log to a file in a
 * temporary folder for the whole process. SdkLog records that file's length when it is built, so
 * later reads see only what was appended since. The row helpers open the store's SQLite file on
 * connections of their own, to read rows, run SQL or check integrity. SdkTest sets the shared
 * config and TALLY_COLLECTOR before each test, and stops the transport before the collector at the
 * end.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <utility>

#include "parlane_test/loopback.h"
#include "tally_config.h"
#include "tally_request.h"
#include "transport_mgr.h"
#include "utils/log/log.h"
#include "utils/tallyutils.h"

namespace delivery_test {

namespace {

// The process's SDK log lives in a folder of its own for the whole run.
class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The folder must exist before Init, and path() is a function-local static so SdkLog can reach
    // the file without an instance.
    dir_ = std::make_unique<TempDir>();
    path() = dir_->File("tally_report.log");
    Tally::Logger::GetInstance().Init(utils::Utf8ToUtf16(path().c_str(), -1));
  }
  void TearDown() override {
    // Buffered lines are flushed while the folder still exists, since reset() removes it.
    Tally::Logger::GetInstance().Flush();
    dir_.reset();
  }
  static std::string& path() {
    static std::string p;
    return p;
  }

 private:
  std::unique_ptr<TempDir> dir_;
};

::testing::Environment* const g_log_environment = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

}  // namespace

SdkLog::SdkLog() {
  Tally::Logger::GetInstance().Flush();
  // Flushing first puts lines still buffered before the mark, so Since never reports them.
  mark_ = ReadFile(LogEnvironment::path()).size();
}

std::string SdkLog::Since() const {
  Tally::Logger::GetInstance().Flush();
  const std::string all = ReadFile(LogEnvironment::path());
  // A log that is unchanged or shorter than the mark gives an empty string rather than an
  // out-of-range substr.
  return all.size() > mark_ ? all.substr(mark_) : std::string();
}

int SdkLog::Count(const std::string& text) const {
  std::istringstream lines(Since());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

int SdkLog::CountEndings(const std::string& text) const {
  std::istringstream lines(Since());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    // A trailing '\r' is dropped so CRLF lines still match, e.g. "x=1\r" ends with "=1".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The size test runs first so the offset cannot wrap; with line "ab" and text "abc" the
    // compare is skipped.
    n += line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0 ? 1 : 0;
  }
  return n;
}

std::vector<Row> ReadRows(const std::string& db_path) {
  // The 5000 ms busy timeout lets this read wait while the SDK holds a lock on the file.
  SQLite::Database db(db_path, SQLite::OPEN_READONLY, 5000);
  SQLite::Statement select(db,
                           "SELECT id, event_code, priority, report_count, event_content, last_upload_failed_time, "
                           "running FROM tally_events ORDER BY id");
  std::vector<Row> rows;
  while (select.executeStep()) {
    Row row;
    row.id = select.getColumn(0).getInt64();
    row.event_code = select.getColumn(1).getString();
    row.priority = select.getColumn(2).getInt();
    row.report_count = select.getColumn(3).getInt();
    row.event_content = select.getColumn(4).getString();
    row.last_upload_failed_time = select.getColumn(5).getInt64();
    row.running = select.getColumn(6).getInt();
    rows.push_back(row);
  }
  return rows;
}

void Execute(const std::string& db_path, const std::string& sql) {
  // OPEN_CREATE lets a test build the file and its schema before the SDK opens it.
  SQLite::Database db(db_path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
  db.exec(sql);
}

std::string IntegrityCheck(const std::string& db_path) {
  SQLite::Database db(db_path, SQLite::OPEN_READONLY, 5000);
  return db.execAndGet("PRAGMA integrity_check").getString();
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

ReadOnlyFile::ReadOnlyFile(std::string path) : path_(std::move(path)), ok_(MakeFileReadOnly(path_)) {}

// Writability is restored even when ok_ is false.
ReadOnlyFile::~ReadOnlyFile() { MakeFileWritable(path_); }

std::map<std::string, int> AcceptedByN(const tally_tools::TestCollector& collector) {
  std::map<std::string, int> seen;
  for (const auto& e : collector.Events()) {
    // Accepted events without an "n" parameter are counted together under "?".
    if (e.accepted) ++seen[e.event.params.count("n") ? e.event.params.at("n") : std::string("?")];
  }
  return seen;
}

void ReportEvent(const std::string& event_code, const std::map<std::string, std::string>& params) {
  auto request = std::make_shared<TallyRequest>(event_code, params);
  // A failed assertion returns from this helper only, and the request is then never queued.
  ASSERT_FALSE(request->body.empty());
  request->event_time = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  TransportMgr::GetInstance().AddRequest(request);
}

void SdkTest::SetUp() {
  TallyConfig& config = GetTallyConfig();
  config.app_key = "delivery";
  config.db_dir = dir_.path();
  config.transport_type = 1;
  config.stop_timeout_ms = 1000;
  // Until StartCollector, the SDK points at a port where nothing listens.
  UseCollectorPort(parlane_test::UnusedLoopbackPort());
}

void SdkTest::TearDown() {
  StopTransport();
  if (collector_) collector_->Stop();
  ::unsetenv("TALLY_COLLECTOR");
}

void SdkTest::UseCollectorPort(uint16_t port) {
  ::setenv("TALLY_COLLECTOR", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
}

void SdkTest::StartCollector(const std::string& answers) {
  tally_tools::TestCollector::Options options;
  options.answers = answers;
  collector_ = std::make_unique<tally_tools::TestCollector>(options);
  std::string error;
  // The collector starts with port 0, and the SDK is then pointed at whatever port() reports.
  ASSERT_TRUE(collector_->Start(0, &error)) << error;
  UseCollectorPort(collector_->port());
}

void SdkTest::StartTransport() { TransportMgr::GetInstance().Start(); }

void SdkTest::StopTransport() {
  // Only a started transport is stopped: a stop without a start waits the
  // whole stop time-out.
  if (TransportMgr::GetInstance().IsRunning()) TransportMgr::GetInstance().Stop();
}

std::string SdkTest::DbPath() const { return dir_.File("tl_delivery_09.db"); }

}  // namespace delivery_test
