// Shared fixtures of the delivery tests: temporary folders, the SDK log, the
// event table as seen from outside, and running the SDK against the test
// collector.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "parlane_test/temp_dir.h"
#include "test_collector.h"

namespace delivery_test {

using parlane_test::MakeFileReadOnly;
using parlane_test::MakeFileWritable;
using parlane_test::MakeFolderReadOnly;
using parlane_test::MakeFolderWritable;
using parlane_test::ReadFile;
using parlane_test::TempDir;
using parlane_test::WriteFile;

// The SDK log of this test process (configured once per process); `Since`
// answers what was written after the mark.
class SdkLog {
 public:
  SdkLog();  // marks the current end
  std::string Since() const;
  // Lines written after the mark that contain `text`.
  int Count(const std::string& text) const;
  // Lines written after the mark that end with `text`.
  int CountEndings(const std::string& text) const;

 private:
  size_t mark_ = 0;
};

struct Row {
  int64_t id = 0;
  std::string event_code;
  int priority = 0;
  int report_count = 0;
  std::string event_content;
  int64_t last_upload_failed_time = 0;
  int running = 0;
};

// Reads and edits the event table through a connection of its own.
std::vector<Row> ReadRows(const std::string& db_path);
void Execute(const std::string& db_path, const std::string& sql);
std::string IntegrityCheck(const std::string& db_path);

bool FileExists(const std::string& path);

// Keeps a file read-only while it lives, for root too (immutable flag) where
// the file system allows it; ok() is false when the file stays writable.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(std::string path);
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

// The "n" parameters of the accepted events, counted.
std::map<std::string, int> AcceptedByN(const tally_tools::TestCollector& collector);

// Packs and queues one event through the SDK's request and transport path.
void ReportEvent(const std::string& event_code, const std::map<std::string, std::string>& params);

// Runs the SDK in this process: a temporary store folder, a short app key,
// TALLY_COLLECTOR pointing at `collector` (or at a dead port), the transport
// stopped at the end.
class SdkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Points the SDK at 127.0.0.1:port.
  void UseCollectorPort(uint16_t port);
  void StartCollector(const std::string& answers);
  void StartTransport();
  void StopTransport();
  std::string DbPath() const;  // the store's file, native form

  TempDir dir_;
  std::unique_ptr<tally_tools::TestCollector> collector_;
};

}  // namespace delivery_test
