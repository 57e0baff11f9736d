/*
 * Checks the logging front end: FormatPlaceholders' brace substitution, the level gate on PLOG and
 * FormatLog lines, the __logwriter object that gathers one line and hands it to a sink, and the
 * FileName and FunctionName cuts. Fixture tests route every record that reaches base::log into
 * records_ through an interceptor. Each test sets PARLANE_LOG_LEVEL before logging, and
 * expectations read records_ in call order.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/log/log.h"
#include "logwriter/logwriter.h"

namespace {

// One intercepted log call, copied from the LogInfo and the final text so the test can inspect it
// after the call returns.
struct Record {
  std::string tag, file, function, text;
  int line, level;
};

// Every record that reaches base::log::PrintLog, swallowed after recording.
class LogwriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Turns on the debugger output that the formatted-line test reads back from stderr.
    setenv("PARLANE_DEBUG_OUTPUT", "1", 1);
    // The interceptor captures this and appends to records_, so it must only fire while the
    // fixture is alive, which is why the logger is ended in TearDown.
    base::log::AddLogProcessInterceptorFunction([this](const base::log::LogInfo& info, std::string& text) {
      records_.push_back({info.tag, info.file, info.function, text, info.line, info.level});
      return true;
    });
  }
  void TearDown() override {
    base::log::UnitializeLogger();
    // The level and output switches are removed after every test, so a level set by one test
    // cannot gate the next.
    unsetenv("PARLANE_LOG_LEVEL");
    unsetenv("PARLANE_DEBUG_OUTPUT");
  }
  std::vector<Record> records_;
};

// A placeholder is a '{' with the nearest following '}' and no other '{' between, whatever lies
// inside, so "{v}" counts. Missing arguments leave their braces as written, and surplus arguments
// are dropped.
TEST(FormatPlaceholdersTest, SubstitutesBracesByTheirRules) {
  const std::string x = "X", y = "Y", z = "Z";
  EXPECT_EQ(FormatPlaceholders("a{}b{}c", x, y), "aXbYc");
  EXPECT_EQ(FormatPlaceholders("a{}b{}c", x), "aXb{}c");
  EXPECT_EQ(FormatPlaceholders("a{}b{}c", x, y, z), "aXbYc");
  EXPECT_EQ(FormatPlaceholders("n={v}!", -7), "n=-7!");
  EXPECT_EQ(FormatPlaceholders("}{}", x), "}X");
  // In "{{}}" only the inner pair is a placeholder, so the outer braces stay; likewise "{b}" is
  // replaced inside "{a{b}c}".
  EXPECT_EQ(FormatPlaceholders("{{}}", x), "{X}");
  EXPECT_EQ(FormatPlaceholders("{a{b}c}", x), "{aXc}");
  EXPECT_EQ(FormatPlaceholders("", x, y), "");
  EXPECT_EQ(FormatPlaceholders("no braces", x), "no braces");
  EXPECT_EQ(FormatPlaceholders("open { only", x), "open { only");
  EXPECT_EQ(FormatPlaceholders("plain {}"), "plain {}");
  EXPECT_EQ(FormatPlaceholders("{}", x), "X");
  EXPECT_EQ(FormatPlaceholders("{}{}", x, y, z), "XY");
  EXPECT_EQ(FormatPlaceholders("EventReport: {},{} : {}", x, y, z), "EventReport: X,Y : Z");
  // Embedded NULs survive because the string length is kept: 3 bytes, the '|' and the 10 digits of
  // INT_MAX make 14.
  EXPECT_EQ(FormatPlaceholders("{}|{}", std::string("a\0b", 3), 2147483647), std::string("a\0b|2147483647", 14));
}

TEST_F(LogwriterTest, FixedLinesPassTheLevelGateOnlyAtOrBelowTheCurrentLevel) {
  // With level 5, calls at 5 and below pass and 6 is dropped.
  setenv("PARLANE_LOG_LEVEL", "5", 1);
  int formatted = 0;
  auto counted = [&] {
    ++formatted;
    return "built";
  };
  PLOG(6) << counted();
  EXPECT_TRUE(records_.empty());
  // The streamed expression after a dropped PLOG is never evaluated: the lambda's counter stays at
  // 0.
  EXPECT_EQ(formatted, 0);  // nothing is built behind a closed gate
  PLOG(5) << "at the level";
  PLOG(4) << "below " << 4;
  // PLOG must expand so that a following else binds to this if. records_ is not empty here, so the
  // else branch logs, giving the third record.
  if (records_.empty())
    PLOG(1) << "dangling else stays with the if";
  else
    PLOG(1) << "else branch";
  ASSERT_EQ(records_.size(), 3u);
  EXPECT_EQ(records_[0].text, "at the level");
  EXPECT_EQ(records_[1].text, "below 4");
  EXPECT_EQ(records_[1].tag, "");
  EXPECT_EQ(records_[1].level, 4);
  // PLOG passes the full __FILE__ as the build saw it, unlike PLOG_FORMAT below.
  EXPECT_EQ(records_[1].file, __FILE__);  // the full path the build used
  // The recorded function is the FunctionName cut of the compiler's pretty name, return type and
  // parameters removed, anonymous namespace kept.
  EXPECT_EQ(records_[1].function, "{anonymous}::LogwriterTest_FixedLinesPassTheLevelGateOnlyAtOrBelowTheCurrentLevel_Test::TestBody");
  EXPECT_EQ(records_[2].text, "else branch");
}

TEST_F(LogwriterTest, WriterHandsItsWholeLineToTheSinkOnceOrNothingWithoutSink) {
  std::vector<std::string> calls;
  {
    // The constructor takes level, file, line, function and a sink. The sink is called when the
    // writer is destroyed at the end of this block, with an empty tag.
    __logwriter w(3, "dir/file.cc", 12, "Ns::Func", [&](const char* tag, const char* file, int line, const char* fn,
                                                        int level, const std::string& text) {
      calls.push_back(std::string(tag) + "|" + file + "|" + std::to_string(line) + "|" + fn + "|" +
                      std::to_string(level) + "|" + text);
    });
    w.stream() << "a " << 1 << std::string("b\0c", 3);
  }
  // One call with the whole streamed text; its NUL is kept. That is 27 bytes of prefix plus 6 of
  // text, giving 33.
  EXPECT_EQ(calls, (std::vector<std::string>{std::string("|dir/file.cc|12|Ns::Func|3|a 1b\0c", 33)}));
  { __logwriter w(3, nullptr, 1, nullptr, nullptr); w.stream() << "dropped"; }
}

TEST_F(LogwriterTest, FormattedLinesAlwaysReachTheDebuggerOutputAndTheLogOnlyThroughTheGate) {
  // Level 3: the level-6 line is cut from the log but, as the expectations show, still written to
  // stderr.
  setenv("PARLANE_LOG_LEVEL", "3", 1);
  testing::internal::CaptureStderr();
  FormatLog(6, "* * download addin succ, path: {}", "helper_update_manager.cc", 10, "HelperUpdateManager::OnDownloadComplete",
            std::string("C:\\x.exe"));
  FormatLog(3, "* download addin failed, result: {}", "helper_update_manager.cc", 11,
            "HelperUpdateManager::OnDownloadComplete", 6);
  // With no arguments the "{}" is left in place.
  PLOG_FORMAT(1, "no arguments {}");
  const std::string debug = testing::internal::GetCapturedStderr();
  // Each stderr line gets a trailing newline; the recorded text has none.
  EXPECT_EQ(debug,
            "* * download addin succ, path: C:\\x.exe\n* download addin failed, result: 6\nno arguments {}\n");
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[0].text, "* download addin failed, result: 6");
  EXPECT_EQ(records_[0].file, "helper_update_manager.cc");
  EXPECT_EQ(records_[0].line, 11);
  // PLOG_FORMAT passes the bare file name, not the full path.
  EXPECT_EQ(records_[1].file, "logwriter_test.cc");  // the macro hands on the bare file name
}

TEST(LogwriterNamesTest, FileNameAndFunctionNameCuts) {
  // FileName cuts after the last '/' or '\', whichever separator comes last.
  EXPECT_STREQ(logwriter::FileName("C:\\src\\a/b\\helper.cc"), "helper.cc");
  EXPECT_STREQ(logwriter::FileName("/src/app/helper.cc"), "helper.cc");
  EXPECT_STREQ(logwriter::FileName("helper.cc"), "helper.cc");
  const struct {
    const char* pretty;
    const char* expected;
  } cases[] = {
      {"void HelperUpdateManager::Start()", "HelperUpdateManager::Start"},
      {"std::string upgrade_helper::MakeChildDirPath(const string&, const string&)", "upgrade_helper::MakeChildDirPath"},
      {"CAppModule::OnCheckResult(int, const UpdateInfo*, const string&, const string&)::<lambda()>",
       "CAppModule::OnCheckResult::<lambda()>"},
      {"static std::map<int, std::pair<int, int> > Ns::Cls<T>::Get(int) const [with T = int]", "Ns::Cls<T>::Get"},
      {"{anonymous}::Helper::Helper()", "{anonymous}::Helper::Helper"},
      {"bool Ns::Cls::operator()(int) const", "Ns::Cls::operator()"},
      {"bool Ns::operator<(const A&, const A&)", "Ns::operator<"},
      {"int main()", "main"},
  };
  // FunctionName keeps the qualified name only. It drops the return type, static, the parameter
  // list, const and the "[with ...]" bindings, but keeps template arguments written in the name,
  // operator tokens such as "()" and "<", and a trailing "::<lambda()>".
  for (const auto& c : cases) EXPECT_EQ(logwriter::FunctionName(c.pretty), c.expected) << c.pretty;
}

}  // namespace
