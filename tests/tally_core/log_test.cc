/*
 * Tests the logger end to end by reading back its file: how each value type streams into a
 * message, the line layout with stamp, thread id, level, shortened file and function, and the
 * 511-byte header cut. Also covered: rotation just above kRotateSize, the first Init path winning,
 * records queued before Init, Stop writing " End..." and dropping later records, and a clean end
 * while a separate probe process exits with threads still logging.
 */
#include "utils/log/log.h"

#include <gtest/gtest.h>
#include <win32_native.h>
#include <windows.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Only CRLF-terminated lines are returned; text after the last CRLF is dropped.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  const std::string text = tally_test::ReadFile(path);
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

std::wstring Wide(const std::string& s) { return win32::WideFromUtf8(s); }

// "YYYY-MM-DD hh:mm:ss:mmm" at the start of a line.
bool HasStamp(const std::string& line) {
  // 23 characters, which is why AfterStamp cuts at 23 and the length checks add 23.
  const std::string shape = "dddd-dd-dd dd:dd:dd:ddd";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

// The line after its time stamp.
std::string AfterStamp(const std::string& line) { return HasStamp(line) ? line.substr(23) : "<no stamp> " + line; }

// Floats and doubles print with eight decimals, Hex pads to eight digits, and narrow strings are
// read as UTF-8.
TEST(TallyLogMessage, StreamsValues) {
  struct Case {
    std::function<void(Tally::LogMessage&)> stream;
    std::wstring text;
  };
  const Case cases[] = {
      {[](Tally::LogMessage& m) { m << true << " " << false; }, L"true false"},
      {[](Tally::LogMessage& m) { m << 1.5f << " " << -0.25; }, L"1.50000000 -0.25000000"},
      {[](Tally::LogMessage& m) { m << Tally::Hex(0xBEEF); }, L"0x0000BEEF"},
      {[](Tally::LogMessage& m) { m << int64_t{-5000000000} << " " << uint64_t{18446744073709551615u}; },
       L"-5000000000 18446744073709551615"},
      {[](Tally::LogMessage& m) { m << int8_t{-7} << " " << int32_t{-1} << " " << uint32_t{4294967295u}; },
       L"-7 -1 4294967295"},
      {[](Tally::LogMessage& m) { m << -5LL << " " << static_cast<unsigned short>(7) << " " << size_t{9}; }, L"-5 7 9"},
      {[](Tally::LogMessage& m) { m << std::string("caf\xC3\xA9") << L" \u4E2D" << std::wstring(L"!"); },
       L"caf\u00E9 \u4E2D!"},
      // Numbers are cut at 31 characters.
      {[](Tally::LogMessage& m) { m << 1e30; }, L"1000000000000000019884624838656"},
  };
  for (const auto& c : cases) {
    Tally::LogMessage message(1, "src\\test", "Test::Stream", 1);
    c.stream(message);
    EXPECT_EQ(message.text(), c.text);
  }
}

// Each test gets its own temporary directory, so log files never carry over.
class TallyLoggerTest : public ::testing::Test {
 protected:
  std::string LogPath() const { return dir_.File("tally.log"); }
  tally_test::TempDir dir_;
};

TEST_F(TallyLoggerTest, LineFormatAndLevelNames) {
  Tally::Logger logger;
  logger.Init(Wide(LogPath()));
  // Levels 0 and 1 both print as Info.
  const char* names[] = {"Info", "Info", "Warn", "Error"};
  for (int level = 0; level < 4; ++level) {
    logger.Log(level, "src\\report\\storage", "RequestStorage::Init", 125 + level, 4242, L"text \u00E9 " +
               std::to_wstring(level));
  }
  // File and function are kept to 259 characters each; together they pass
  // the 511 bytes of the header.
  logger.Log(1, std::string(600, 'p').c_str(), std::string(600, 'f').c_str(), 7, 1, L"long header");
  logger.Flush();
  const auto lines = Lines(LogPath());
  // Six lines: the "Start..." line written by Init, four levels, then the long-header record.
  ASSERT_EQ(lines.size(), 6u);
  // The Start line carries the id of the thread that called Init; the logged records carry the id
  // passed to Log.
  EXPECT_EQ(AfterStamp(lines[0]), " [tid=" + std::to_string(GetCurrentThreadId()) +
                                     "][Info][log:Tally::Logger::Start@:101] Start...");
  for (int level = 0; level < 4; ++level) {
    EXPECT_EQ(AfterStamp(lines[1 + level]), std::string(" [tid=4242][") + names[level] +
                                                "][storage:RequestStorage::Init@:" + std::to_string(125 + level) +
                                                "] text \xC3\xA9 " + std::to_string(level));
  }
  // The header is cut at 511 bytes; the text follows it.
  ASSERT_EQ(lines[5].size(), 23u + 511u + std::string("long header").size());
  // " [tid=1][Info][" is 15 characters, followed by the file cut to 259 characters and its ':'
  // separator.
  EXPECT_EQ(lines[5].substr(23, 15 + 259 + 1), " [tid=1][Info][" + std::string(259, 'p') + ":");
  EXPECT_EQ(lines[5].substr(23 + 511), "long header");
}

TEST_F(TallyLoggerTest, RotatesAboveEightMebibytesOnly) {
  // At exactly kRotateSize the file is kept; one byte more rotates it.
  for (const int64_t target : {Tally::Logger::kRotateSize, Tally::Logger::kRotateSize + 1}) {
    tally_test::TempDir dir;
    const std::string path = dir.File("tally.log");
    const std::string backup = path + ".bak";
    ASSERT_TRUE(tally_test::WriteFile(backup, "old backup"));
    // The first batch is the "Start..." line: fill the file so that it ends
    // exactly at the target.
    const std::string start_line = "2000-01-01 00:00:00:000 [tid=" + std::to_string(GetCurrentThreadId()) +
                                   "][Info][log:Tally::Logger::Start@:101] Start...\r\n";
    ASSERT_TRUE(tally_test::WriteFile(path, std::string(target - start_line.size(), 'x')));
    Tally::Logger logger;
    logger.Init(Wide(path));
    logger.Flush();
    if (target == Tally::Logger::kRotateSize) {
      EXPECT_EQ(fs::file_size(path), static_cast<uintmax_t>(target));
      EXPECT_EQ(tally_test::ReadFile(backup), "old backup");
    } else {
      // Rotated at once, replacing the earlier backup; a new file starts.
      EXPECT_EQ(fs::file_size(backup), static_cast<uintmax_t>(target));
      // The full file became the backup, replacing "old backup", and the new file is empty.
      EXPECT_EQ(fs::file_size(path), 0u);
      logger.Log(3, "f", "F::f", 1, 1, L"after rotation");
      logger.Flush();
      ASSERT_EQ(Lines(path).size(), 1u);
      EXPECT_NE(Lines(path)[0].find("after rotation"), std::string::npos);
    }
  }
}

TEST_F(TallyLoggerTest, FirstPathWinsAndEmptyKeepsTheDefault) {
  const std::string other = dir_.File("other.log");
  Tally::Logger logger;
  logger.Init(Wide(LogPath()));
  // The second Init is ignored: the path stays and no file is made for other.
  logger.Init(Wide(other));
  EXPECT_EQ(logger.path(), Wide(LogPath()));
  logger.Log(1, "f", "F::f", 1, 1, L"once");
  logger.Flush();
  EXPECT_FALSE(fs::exists(other));
  // A second Init starts no second worker: one "Start..." line.
  const auto lines = Lines(LogPath());
  // Start plus "once"; a second worker would have added another Start line.
  ASSERT_EQ(lines.size(), 2u);

  // The default: "tally_report.log" beside the executable.
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  Tally::Logger fresh;
  EXPECT_EQ(win32::NativePath(fresh.path()), (exe.parent_path() / "tally_report.log").string());
  EXPECT_EQ(win32::NativePath(Tally::GetModuleDirectory()), exe.parent_path().string());
}

TEST_F(TallyLoggerTest, RecordsFromManyThreadsAreAllWritten) {
  Tally::Logger logger;
  constexpr int kThreads = 8;
  constexpr int kRecords = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < kRecords; ++i) {
        logger.Log(1, "f", "F::f", 1, static_cast<uint32_t>(t), L"r " + std::to_wstring(t) + L" " + std::to_wstring(i));
      }
    });
    // Init happens after some threads have started logging, so the check below shows records
    // logged before Start are kept.
    if (t == kThreads / 2) logger.Init(Wide(LogPath()));  // records before Start wait in the queue
  }
  for (auto& thread : threads) thread.join();
  logger.Flush();
  std::set<std::string> seen;
  for (const auto& line : Lines(LogPath())) {
    const size_t at = line.find("] r ");
    // The set holds "r t i" texts; 8 threads times 500 distinct records must give 4000 entries.
    if (at != std::string::npos) seen.insert(line.substr(at + 2));
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
}

TEST_F(TallyLoggerTest, StopWritesTheEndLineAndDropsLaterRecords) {
  Tally::Logger logger;
  logger.Init(Wide(LogPath()));
  logger.Log(1, "f", "F::f", 1, 1, L"kept");
  logger.Stop();
  logger.Log(1, "f", "F::f", 1, 1, L"dropped");
  logger.Flush();  // returns at once: the worker has ended
  const auto lines = Lines(LogPath());
  // Start, "kept", then " End..."; "dropped" never appears.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("kept"), std::string::npos);
  EXPECT_EQ(AfterStamp(lines[2]), " End...");
}

TEST_F(TallyLoggerTest, EndsCleanlyAtProcessExit) {
  for (int run = 0; run < 3; ++run) {
    std::string output;
    // Each run of the probe appends to the same file and must exit with status 0.
    const int status = tally_test::Run(std::string(TALLY_LOG_EXIT_PROBE) + " " + LogPath() + " 2>&1", &output);
    ASSERT_EQ(status, 0) << output;
  }
  const auto lines = Lines(LogPath());
  // Three runs appended to one file, each ending with its own " End...".
  int ends = 0;
  std::set<std::string> before;
  for (const auto& line : lines) {
    if (AfterStamp(line) == " End...") ++ends;
    const size_t at = line.find("] before exit ");
    if (at != std::string::npos) before.insert(line.substr(at));
  }
  EXPECT_EQ(ends, 3);
  // All 1000 main-thread lines are distinct, so the set shows each run wrote every one of them.
  EXPECT_EQ(before.size(), 1000u);
  ASSERT_FALSE(lines.empty());
  // No busy-thread line may follow the last End line.
  EXPECT_EQ(AfterStamp(lines.back()), " End...");
}

}  // namespace
