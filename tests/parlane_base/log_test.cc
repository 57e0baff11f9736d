/*
 * Checks the logger through the files it writes. Each record becomes one line, which Parse splits
 * into thread id, level, file, line, function and text. Tests set the prefix and folder, write
 * records from one or two threads, close the logger with UnitializeLogger, and then read back the
 * single file found in the folder. A separate test pins how GetLogLevel reads its environment
 * variable.
 */
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "parlane_test/temp_dir.h"
#include "win32_types.h"

namespace {

using parlane_test::FilesIn;

// The parts of one log line: thread, level, file, line, function, text.
struct Parsed {
  unsigned tid = 0;
  int level = 0;
  std::string file;
  int line = 0;
  std::string function;
  std::string text;
};

bool Parse(const std::string& line, Parsed* out) {
  int y, mo, d, h, mi, sec, ms, consumed = -1;
  char file[256], function[256];
  // The expected layout is "YYYY-MM-DD hh:mm:ss.mmm [tid=N][Ln][file:line][function] text". %n is
  // not counted among the 12 conversions, and consumed stays -1 unless the trailing space was
  // matched, so the check on consumed catches truncated lines.
  if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d [tid=%u][L%d][%255[^:]:%d][%255[^]]] %n", &y, &mo, &d, &h,
                  &mi, &sec, &ms, &out->tid, &out->level, file, &out->line, function, &consumed) != 12 ||
      consumed < 0) {
    return false;
  }
  out->file = file;
  out->function = function;
  out->text = line.substr(static_cast<size_t>(consumed));
  return true;
}

// Splits on '\n'. A trailing newline adds no empty last entry, because the loop stops once start
// reaches the end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(LogTest, GetLogLevelAnswersTheEnvironmentOrSix) {
  const struct {
    const char* value;
    int expected;
  } cases[] = {{nullptr, 6}, {"", 6}, {"3", 3}, {"0", 0}, {"-1", -1}, {"x", 6}, {"4x", 6}};
  for (const auto& c : cases) {
    if (c.value) {
      setenv("PARLANE_LOG_LEVEL", c.value, 1);
    } else {
      unsetenv("PARLANE_LOG_LEVEL");
    }
    EXPECT_EQ(base::log::GetLogLevel(), c.expected) << (c.value ? c.value : "(unset)");
  }
  unsetenv("PARLANE_LOG_LEVEL");
}

TEST(LogTest, WritesOneLinePerRecordIntoThePrefixedFileOfTheFolder) {
  parlane_test::TempDir temp;
  // Records before the folder is known are kept, not lost.
  base::log::PrintLog("", "early.cc", 1, "Early::Line", 6, "before the folder");
  base::log::SetLogPrefix("ferrule");
  // The folder comes in Windows form and does not exist yet.
  base::log::SetLogDir(temp.path() + "\\Global\\Logs\\");
  base::log::PrintLog("", "/src/app/helper_update_manager.cc", 42, "HelperUpdateManager::Start", 3,
                      "first\nsecond");
  std::thread other([] { base::log::PrintLog("", "b.cc", 7, "Other::Thread", 6, "from another thread"); });
  other.join();
  base::log::UnitializeLogger();
  // After the logger is closed nothing is written any more.
  base::log::PrintLog("", "late.cc", 1, "Late::Line", 6, "after close");

  const std::string dir = temp.path() + "/Global/Logs";
  const std::vector<std::string> files = FilesIn(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].rfind("ferrule_", 0), 0u) << files[0];
  EXPECT_NE(files[0].find(".log"), std::string::npos);
  const std::vector<std::string> lines = Lines(parlane_test::ReadFile(dir + "/" + files[0]));
  // Exactly three lines: the early record, the main-thread record and the other thread's; the
  // record written after close is absent.
  ASSERT_EQ(lines.size(), 3u);
  Parsed m;
  ASSERT_TRUE(Parse(lines[0], &m)) << lines[0];
  EXPECT_EQ(m.text, "before the folder");
  ASSERT_TRUE(Parse(lines[1], &m)) << lines[1];
  EXPECT_EQ(m.tid, GetCurrentThreadId());
  EXPECT_EQ(m.level, 3);
  EXPECT_EQ(m.file, "/src/app/helper_update_manager.cc");
  EXPECT_EQ(m.line, 42);
  EXPECT_EQ(m.function, "HelperUpdateManager::Start");
  EXPECT_EQ(m.text, "first\\nsecond");
  ASSERT_TRUE(Parse(lines[2], &m)) << lines[2];
  EXPECT_NE(m.tid, GetCurrentThreadId());
  EXPECT_EQ(m.text, "from another thread");
}

TEST(LogTest, InterceptorsSeeEveryRecordAndMaySwallowOrRewriteIt) {
  parlane_test::TempDir temp;
  base::log::SetLogPrefix("icpt");
  base::log::SetLogDir(temp.path());
  std::vector<std::string> seen;
  // Returning true swallows the record, and returning false writes it with the possibly rewritten
  // text. Both records pass through the interceptor, with their function and level.
  base::log::AddLogProcessInterceptorFunction([&](const base::log::LogInfo& info, std::string& text) {
    seen.push_back(info.function + "/" + std::to_string(info.level) + "/" + text);
    if (text == "secret") return true;
    text = "[" + text + "]";
    return false;
  });
  base::log::PrintLog("", "a.cc", 1, "A::B", 4, "secret");
  base::log::PrintLog("", "a.cc", 2, "A::C", 6, "plain");
  base::log::UnitializeLogger();
  EXPECT_EQ(seen, (std::vector<std::string>{"A::B/4/secret", "A::C/6/plain"}));
  const std::vector<std::string> files = FilesIn(temp.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string text = parlane_test::ReadFile(temp.File(files[0]));
  EXPECT_EQ(text.find("secret"), std::string::npos);
  // The function appears in brackets before the rewritten text, and the swallowed record leaves no
  // trace in the file.
  EXPECT_NE(text.find("[A::C] [plain]"), std::string::npos) << text;
}

}  // namespace
