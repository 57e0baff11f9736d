// The update-check client: percent-encoding, package names, both request
// forms, the host choice, answer parsing and every result code, and one real
// round trip through the base library's HTTP client to the local service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "addin_update_checker.h"
#include "base/json/json_value.h"
#include "base/log/log.h"
#include "base/threading/looper.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"
#include "parlane_test/url.h"
#include "update_service.h"

namespace {

using ::testing::HasSubstr;

// Every log record the test program writes, kept instead of written, as
// "LEVEL|FUNCTION|TEXT".
struct LogCapture {
  // The interceptor can run on a looper thread while the test thread reads the records, so every
  // access to lines holds this mutex.
  std::mutex mu;
  std::vector<std::string> lines;

  // Installs the interceptor once, on the first call, through a function-local static set by a
  // lambda. The capture object is never deleted, so the pointer the interceptor holds stays valid
  // for the rest of the program.
  static LogCapture& Get() {
    static LogCapture* capture = [] {
      auto* c = new LogCapture();
      // Each record becomes the numeric level, the function name and the text joined by "|". That
      // is why the expected lines below start with a digit and a qualified function name.
      base::log::AddLogProcessInterceptorFunction([c](const base::log::LogInfo& info, std::string& text) {
        std::lock_guard<std::mutex> lock(c->mu);
        c->lines.push_back(std::to_string(info.level) + "|" + info.function + "|" + text);
        return true;
      });
      return c;
    }();
    return *capture;
  }
  // Called from SetUp so that records from earlier tests or from fixture setup never reach a
  // test's expectations.
  void Clear() {
    std::lock_guard<std::mutex> lock(mu);
    lines.clear();
  }
  // The lines logged since the last call (or Clear).
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    // Swapping under the lock leaves lines empty in the same step. A record that arrives right
    // after Take goes to the next Take and is not lost.
    std::vector<std::string> taken;
    taken.swap(lines);
    return taken;
  }
};

// The client's log lines, whole, as the tests expect them.
constexpr char kStart[] = "6|AddinUpdateChecker::Core::Start|assemble the cgi request and send to the web interface.";
// Expected lines are compared whole, so a change to a log message's wording, level or function
// name must be made here too.
constexpr char kReceived[] = "6|AddinUpdateChecker::Core::OnComplete|receive http response data from remote server.";
constexpr char kParsing[] = "6|AddinUpdateChecker::Core::ParseResponseBody|parse and get response cgi body.";
// Expected text of the one line the new-install form logs: the fixed prefix followed by the
// complete request URL.
std::string NewInstallLine(const std::string& url) {
  return "6|AddinUpdateChecker::Core::SetNewInstallUrlParamater|start to request plugin info for new install: " + url;
}
// Status is 0 when no HTTP answer arrived, as in the hint and no-answer cases below.
std::string BadRequestLine(int status) {
  return "4|AddinUpdateChecker::Core::OnComplete|Bad request to check update. Request status code:" +
         std::to_string(status);
}
// The literal is split after the escaped bytes because a hex escape in C++ takes every hex digit
// that follows. Written as one literal, the "c" of "code" would be read as part of the last
// escape.
std::string HintLine(int code) {
  return "4|AddinUpdateChecker::Core::OnBadConnectionHint|OnBadConnectionHint\xA3\xAC" "code: " + std::to_string(code);
}
// The argument is the whole answer as ToStyledString prints it: one field per line and two-space
// indents, as the parse cases show.
std::string ServiceErrorLine(const std::string& styled) {
  return "3|AddinUpdateChecker::Core::ParseResponseBody|Server response error, data:" + styled;
}

using Lines = std::vector<std::string>;

// One delegate call as the tests see it. info is filled only when the call passed a non-null
// pointer, and thread records which thread made the call.
struct Delivery {
  int result = 0;
  bool has_info = false;
  UpdateInfo info;
  std::string request_url;
  std::string response_body;
  std::thread::id thread;
};

// Collects every OnCheckResult call. In the network tests the calls come from the IO looper while
// the test thread waits in WaitOne, so all stored state is guarded by mu_.
class RecordingDelegate : public AddinUpdateChecker::UpdateCheckerDelegate {
 public:
  void OnCheckResult(int result, const UpdateInfo* info, const std::string& request_url,
                     const std::string& response_body) override {
    Delivery d;
    d.result = result;
    d.has_info = info != nullptr;
    // Copying the fields means the test never reads through the pointer after the call returns.
    if (info) d.info = *info;
    d.request_url = request_url;
    d.response_body = response_body;
    d.thread = std::this_thread::get_id();
    // The Delivery is built before the lock is taken, so the lock only covers the append and the
    // notify.
    std::lock_guard<std::mutex> lock(mu_);
    deliveries_.push_back(d);
    cv_.notify_all();
  }

  // Returns a copy, so a test can check the results without holding the lock.
  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> lock(mu_);
    return deliveries_;
  }
  // Waits up to the timeout for the first delivery. The predicate form returns at once if a
  // delivery came before the wait began, and it ignores spurious wakeups. A timeout yields
  // nullopt, so ASSERT_TRUE(delivery) fails instead of the test hanging.
  std::optional<Delivery> WaitOne(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !deliveries_.empty(); })) return std::nullopt;
    return deliveries_.front();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Delivery> deliveries_;
};

// Fills nonce, channel and platform, the three values Start rejects when empty. The
// invalid-request test clears one of them at a time.
CheckRequestParams NewInstallParams() {
  CheckRequestParams params;
  params.nonce = "0123456789abcdef";
  params.channel = "0300000000";
  params.platform = "windows";
  params.new_install = true;
  return params;
}

// A text that does not parse fails the current test through EXPECT_EQ, and the value is still
// returned, so the test goes on. The text is printed with the failure.
base::json::JsonValue Parse(const std::string& text) {
  base::json::JsonValue value;
  EXPECT_EQ(value.ParseFromJson(text.data(), text.size(), 2, true), 0) << text;
  return value;
}

// The host override and the test-environment flag are set through static calls and change
// GetServiceHost for every later core. The fixture therefore resets them both before and after
// each test.
class CheckerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::Get().Clear();
    AddinUpdateChecker::SetHostOverride("");
    AddinUpdateChecker::SetTestEnvironment(false);
  }
  void TearDown() override {
    AddinUpdateChecker::SetHostOverride("");
    AddinUpdateChecker::SetTestEnvironment(false);
  }
};

// --- UrlEncode --------------------------------------------------------------

TEST(UrlEncodeTest, KeepsUnreservedAndEncodesEveryOtherByteInUpperCase) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a%20b"},
      {"\n", "%0A"},
      {"\"", "%22"},
      {"+&=?/%", "%2B%26%3D%3F%2F%25"},
      {"\xE4", "%E4"},
      {"\xC3\xA4", "%C3%A4"},  // one percent group per byte of a UTF-8 character
      {std::string("a\0b", 3), "a%00b"},
  };
  // Printing c.in names the failing input.
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << c.in;

  // Every byte value: either itself (unreserved) or exactly "%XX".
  for (int b = 0; b < 256; ++b) {
    const std::string encoded = UrlEncode(std::string(1, static_cast<char>(b)));
    // std::isalnum in the default C locale is true only for ASCII letters and digits. Together
    // with the four marks, this is the unreserved set.
    const bool unreserved = std::isalnum(b) || b == '-' || b == '_' || b == '.' || b == '~';
    if (unreserved) {
      EXPECT_EQ(encoded, std::string(1, static_cast<char>(b)));
    } else {
      char expected[4];
      // "%%" prints a literal percent sign and "%02X" prints two uppercase hex digits. For
      // example, b = 10 gives "%0A", which fits the 4-byte buffer with its terminator.
      std::snprintf(expected, sizeof(expected), "%%%02X", b);
      EXPECT_EQ(encoded, expected) << b;
    }
  }
}

// --- package names ----------------------------------------------------------

TEST(PackageNameTest, OnlyPlainFileNamesAreAccepted) {
  // Accepted names include the empty string, names with spaces, and lengths up to 251. "COM0" and
  // "console" are accepted while "Com1" and "nul" below are rejected.
  const std::string accepted[] = {
      "", "d41d8cd98f00b204e9800998ecf8427e", "D41D8CD98F00B204E9800998ECF8427E", "abc", "a.b", "a-b_c~d",
      "console", "COM0", "x y", std::string(251, 'a'),
  };
  // Printing the name identifies which entry failed.
  for (const auto& name : accepted) EXPECT_TRUE(IsPlainPackageName(name)) << name;
  // Rejected names cover "..", names containing "..", both slash kinds, drive and stream colons,
  // reserved device names in any case or with an extension, the marks * ? < > | and quote, control
  // bytes including NUL and 0x7f, and a length of 252, one more than the longest accepted name.
  const std::string rejected[] = {
      "..", "../x", "..\\x", "a/b", "a\\b", "/abs", "\\\\server\\share\\x", "C:x", "C:\\x", "x:stream", "a..b",
      "nul", "NUL", "con.txt", "Com1", "lpt9", "a*b", "a?b", "a<b", "a>b", "a|b", "a\"b", "a\nb",
      std::string("a\0b", 3), "a\x7f", std::string(252, 'a'),
  };
  for (const auto& name : rejected) EXPECT_FALSE(IsPlainPackageName(name)) << name;
}

// --- request forms and host choice -----------------------------------------

TEST_F(CheckerTest, NewInstallFormCarriesNonceAndOneEncodedQueryObject) {
  // Both settings of international are checked, because they differ only in the decorators value.
  for (bool international : {false, true}) {
    AddinUpdateChecker::Core core;
    CheckRequestParams params = NewInstallParams();
    params.international = international;
    // The entry is later checked to have exactly four keys, which shows the new-install form
    // leaves app_uid out.
    params.app_uid = "ignored";
    ASSERT_NE(core.BuildRequest(params), nullptr);

    const std::string prefix = std::string("https://") + FERRULE_UPDATE_HOST +
                               "/web-service/query-download-info/?nonce=0123456789abcdef&q=";
    const std::string& url = core.request_url();
    // compare returning 0 means the URL starts with the expected prefix.
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0) << url;
    const std::string encoded = url.substr(prefix.size());
    // Decoding and encoding again gives back the same text only if every byte that UrlEncode would
    // encode was already encoded in the URL.
    EXPECT_EQ(UrlEncode(parlane_test::UrlDecode(encoded)), encoded);  // nothing left unencoded

    base::json::JsonValue query = Parse(parlane_test::UrlDecode(encoded));
    ASSERT_TRUE(query.IsArray());
    ASSERT_EQ(query.Size(), 1u);
    base::json::JsonValue entry = query[0];
    // Exactly four keys. When international is false, decorators is still present and holds null.
    EXPECT_EQ(entry.Size(), 4u);
    EXPECT_EQ(entry["package-type"].AsString(), "outlook");
    EXPECT_EQ(entry["channel"].AsString(), "0300000000");
    EXPECT_EQ(entry["platform"].AsString(), "windows");
    base::json::JsonValue decorators = entry["decorators"];
    if (international) {
      ASSERT_TRUE(decorators.IsArray());
      ASSERT_EQ(decorators.Size(), 1u);
      EXPECT_EQ(decorators[0].AsString(), "intl");
    } else {
      EXPECT_TRUE(entry.Contain("decorators"));
      EXPECT_TRUE(decorators.IsNull());
    }
    // Each build logs exactly one line, which carries the full URL.
    EXPECT_EQ(LogCapture::Get().Take(), Lines{NewInstallLine(url)});
  }
}

TEST_F(CheckerTest, UpdateFormSendsEveryFieldUnencodedAndTheDecoratorsEncoded) {
  AddinUpdateChecker::Core core;
  CheckRequestParams params = NewInstallParams();
  params.new_install = false;
  params.international = true;
  // The space survives into the URL, which shows the update form joins its fields as given. Only
  // the decorators value goes through UrlEncode.
  params.plugin_version = "1.2 3";  // sent as it is
  core.BuildRequest(params);
  // Builds the expected one-element array ["intl"]. Its styled text, encoded, must match the end
  // of the URL.
  base::json::JsonValue decorators;
  decorators.AddaJsonObject(base::json::JsonValue("intl"));
  // Fields the params leave empty still appear as empty key=value pairs.
  EXPECT_EQ(core.request_url(), std::string("https://") + FERRULE_UPDATE_HOST +
                                    "/web-service/query-app-plugin-update-info/?nonce=0123456789abcdef"
                                    "&channel=0300000000&platform=windows&appuid=&appid=&pluginuid=&target-ver="
                                    "&arch=&plugin-ver=1.2 3&decorators=" +
                                    UrlEncode(decorators.ToStyledString()));
  EXPECT_EQ(LogCapture::Get().Take(),
            Lines{"6|AddinUpdateChecker::Core::SetUpdateUrlParamater|start to check update plugin: " + core.request_url()});

  // A second build replaces the whole URL.
  params.new_install = true;
  // Rebuilding with new_install set leaves none of the update form in the URL.
  core.BuildRequest(params);
  EXPECT_EQ(core.request_url().find("query-app-plugin-update-info"), std::string::npos);
  EXPECT_EQ(LogCapture::Get().Take(), Lines{NewInstallLine(core.request_url())});
}

// Order of precedence: a non-empty override, then the test host when the test environment is on,
// then the production host.
TEST_F(CheckerTest, HostIsOverrideThenTestHostThenProductionHost) {
  AddinUpdateChecker::Core core;
  EXPECT_EQ(core.GetServiceHost(), FERRULE_UPDATE_HOST);
  AddinUpdateChecker::SetTestEnvironment(true);
  EXPECT_EQ(core.GetServiceHost(), FERRULE_UPDATE_TEST_HOST);
  AddinUpdateChecker::SetHostOverride("override.example");
  EXPECT_EQ(core.GetServiceHost(), "override.example");
  core.BuildRequest(NewInstallParams());
  // rfind with position 0 returns 0 only when the URL starts with the given text.
  EXPECT_EQ(core.request_url().rfind("https://override.example/web-service/", 0), 0u);
  EXPECT_EQ(LogCapture::Get().Take(), Lines{NewInstallLine(core.request_url())});
  // Turning the test environment off does not affect an override that is set.
  AddinUpdateChecker::SetTestEnvironment(false);
  EXPECT_EQ(core.GetServiceHost(), "override.example");
  // An empty override counts as no override.
  AddinUpdateChecker::SetHostOverride("");
  EXPECT_EQ(core.GetServiceHost(), FERRULE_UPDATE_HOST);
}

// --- answers ------------------------------------------------------------------

TEST_F(CheckerTest, ParseResponseBodyJudgesCodeAndLetsLaterObjectsWinFieldByField) {
  // info lists url, md5, upgrade_types, version in that order. styled is left null in cases where
  // no service-error line is expected.
  const struct {
    const char* name;
    const char* body;
    int result;
    bool has_info;
    UpdateInfo info;
    const char* styled = nullptr;  // the whole answer as the service-error line shows it
  } cases[] = {
      {"nothing offered", R"({"code":0})", 1, true, {}},
      {"empty list", R"({"code":0,"target":null,"info-list":[]})", 1, true, {}},
      {"code as text", R"({"code":"0"})", 4, false, {}, "{\n  \"code\": \"0\"\n}"},
      {"code missing", R"({"target":{"url":"u"}})", 4, false, {}, "{\n  \"target\": {\n    \"url\": \"u\"\n  }\n}"},
      {"code not 0", R"({"code":3,"msg":"busy"})", 4, false, {}, "{\n  \"code\": 3,\n  \"msg\": \"busy\"\n}"},
      {"code not whole", R"({"code":0.5})", 4, false, {}, "{\n  \"code\": 0.5\n}"},
      {"target only", R"({"code":0,"target":{"version":"2.0","url":"https://h/p","md5":"abc","upgrade-types":3}})", 0,
       true, {"https://h/p", "abc", 3, "2.0"}},
      {"list skips non-objects", R"({"code":0,"target":null,"info-list":[5,"x",{"url":"u2"}]})", 0, true,
       {"u2", "", 0, ""}},
      {"list overrides target field by field",
       R"({"code":0,"target":{"version":"v1","url":"u1","md5":"m1","upgrade-types":3},"info-list":[{"url":"u2"}]})", 0,
       true, {"u2", "m1", 3, "v1"}},
      {"later element overrides earlier", R"({"code":0,"info-list":[{"url":"a","md5":"m"},{"url":"b"}]})", 0, true,
       {"b", "m", 0, ""}},
      {"fields of the wrong type are left", R"({"code":0,"target":{"version":5,"url":"u","md5":null,"upgrade-types":"3"}})",
       0, true, {"u", "", 0, ""}},
      {"upgrade-types cut to 32 bits", R"({"code":0,"target":{"upgrade-types":4294967298}})", 0, true, {"", "", 2, ""}},
      {"target that is not an object", R"({"code":0,"target":[{"url":"u"}]})", 1, true, {}},
  };
  // A fresh core for each case, because a core keeps its UpdateInfo between answers, as the next
  // test shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddinUpdateChecker::Core core;
    RecordingDelegate delegate;
    core.SetDelegate(&delegate);
    // ParseResponseBody is called directly, without HTTP. The delivery is read right after the
    // call, so it must happen synchronously and exactly once. For example, 4294967298 is 2^32 + 2
    // and arrives as 2.
    core.ParseResponseBody(Parse(c.body));
    auto deliveries = delegate.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].result, c.result);
    EXPECT_EQ(deliveries[0].has_info, c.has_info);
    EXPECT_EQ(deliveries[0].info.url, c.info.url);
    EXPECT_EQ(deliveries[0].info.md5, c.info.md5);
    EXPECT_EQ(deliveries[0].info.version, c.info.version);
    EXPECT_EQ(deliveries[0].info.upgrade_types, c.info.upgrade_types);
    // The parsing line is always logged. The service-error line, with the styled answer, is logged
    // only for the cases that expect 4.
    EXPECT_EQ(LogCapture::Get().Take(), (c.styled ? Lines{kParsing, ServiceErrorLine(c.styled)} : Lines{kParsing}));
  }
}

// The second answer offers nothing and gets result 1. Its info still carries u1, which was kept
// from the first answer by the same core.
TEST_F(CheckerTest, UpdateInfoKeepsWhatEarlierAnswersLeft) {
  AddinUpdateChecker::Core core;
  RecordingDelegate delegate;
  core.SetDelegate(&delegate);
  core.ParseResponseBody(Parse(R"({"code":0,"target":{"version":"v1","url":"u1","md5":"m1"}})"));
  core.ParseResponseBody(Parse(R"({"code":0})"));
  auto deliveries = delegate.deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].result, 1);
  EXPECT_EQ(deliveries[1].info.url, "u1");
  EXPECT_EQ(LogCapture::Get().Take(), (Lines{kParsing, kParsing}));
}

TEST_F(CheckerTest, OfferWhosePackageNameCouldLeaveTheFolderIsAFailedCheck) {
  // In the source, "..\\\\..\\\\evil" becomes the JSON text ..\\..\\evil, and the JSON parser
  // reads that as ..\..\evil.
  for (const char* md5 : {"..\\\\..\\\\evil", "../evil", "C:evil", "x:stream", "nul"}) {
    SCOPED_TRACE(md5);
    AddinUpdateChecker::Core core;
    RecordingDelegate delegate;
    core.SetDelegate(&delegate);
    // The md5 is placed into the JSON text unescaped, so each value must be valid inside a JSON
    // string.
    core.ParseResponseBody(Parse(std::string(R"({"code":0,"target":{"url":"https://h/p","md5":")") + md5 + "\"}}"));
    auto deliveries = delegate.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].result, kCheckResultUnsafePackageName);
    EXPECT_FALSE(deliveries[0].has_info);
    // The expected line parses the quoted md5 too, so it shows the value after JSON unescaping,
    // which is what the client logs.
    EXPECT_EQ(LogCapture::Get().Take(),
              (Lines{kParsing, std::string("3|AddinUpdateChecker::Core::ParseResponseBody|Server response offers a "
                                           "package whose md5 is not a plain file name: ") +
                                   Parse(std::string("\"") + md5 + "\"").AsString()}));
  }
}

// A remembered hint code wins over any status. Status 200 gives the parse result, or 5 when the
// body is not JSON. Other statuses of at least 404 are passed on as they are. Statuses 0 and 1
// without a hint give kCheckResultNoAnswer.
TEST_F(CheckerTest, CompletionResultCodes) {
  using base::net::HttpResponse;
  const struct {
    const char* name;
    int hint;  // 0: no hint before the completion
    int status;
    const char* body;
    int result;
    const char* delegate_body;
    // Failures get an empty delegate body here because each core is fresh. The next test shows the
    // body comes from the last successful answer.
    Lines log;  // after the hint's line and the line every completion starts with
  } cases[] = {
      {"status 200, JSON", 0, 200, R"({"code":0})", 1, R"({"code":0})", {kParsing}},
      {"status 200, service error", 0, 200, R"({"code":3})", 4, R"({"code":3})",
       {kParsing, ServiceErrorLine("{\n  \"code\": 3\n}")}},
      {"status 200, not JSON", 0, 200, "<html>", 5, "<html>",
       {"4|AddinUpdateChecker::Core::OnComplete|Error in parse server response. data:<html>"}},
      {"status 200, empty body", 0, 200, "", 5, "",
       {"4|AddinUpdateChecker::Core::OnComplete|Error in parse server response. data:"}},
      {"status 404", 0, 404, "missing", 404, "", {BadRequestLine(404)}},
      {"status 500", 0, 500, "", 500, "", {BadRequestLine(500)}},
      {"hint 7 then no answer", 7, 0, "", 7, "", {BadRequestLine(0)}},
      {"hint 63 (answer too large) then no answer", 63, 0, "", 63, "", {BadRequestLine(0)}},
      {"hint 60 then 404", 60, 404, "", 60, "", {BadRequestLine(404)}},
      {"no answer and no hint", 0, 0, "", kCheckResultNoAnswer, "", {BadRequestLine(0)}},
      {"status 1", 0, 1, "", kCheckResultNoAnswer, "", {BadRequestLine(1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddinUpdateChecker::Core core;
    RecordingDelegate delegate;
    core.SetDelegate(&delegate);
    // The hint is remembered by the core until OnComplete turns it into the result. Null is passed
    // for the two pointer arguments, since the core is tested alone.
    if (c.hint) core.OnBadConnectionHint(nullptr, nullptr, c.hint, "detail");
    // Arguments are the URL, the status, no headers, and the body.
    HttpResponse response("https://h/", c.status, {}, c.body);
    core.OnComplete(nullptr, &response);
    auto deliveries = delegate.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].result, c.result);
    EXPECT_EQ(deliveries[0].response_body, c.delegate_body);
    // Every failure delivers no info. Result 1 does deliver info, as the parse cases show.
    if (c.result != 1) {
      EXPECT_FALSE(deliveries[0].has_info);
    }
    // The hint line, if any, comes first, then the line every completion starts with, then the
    // lines for that case.
    Lines log = c.hint ? Lines{HintLine(c.hint), kReceived} : Lines{kReceived};
    log.insert(log.end(), c.log.begin(), c.log.end());
    EXPECT_EQ(LogCapture::Get().Take(), log);
  }
}

// On a failed request the delegate gets the body kept from the earlier 200 answer, not the failed
// answer's "busy".
TEST_F(CheckerTest, FailedRequestShowsTheBodyOfTheLastSuccessfulOne) {
  AddinUpdateChecker::Core core;
  RecordingDelegate delegate;
  core.SetDelegate(&delegate);
  base::net::HttpResponse ok("https://h/", 200, {}, R"({"code":0})");
  core.OnComplete(nullptr, &ok);
  base::net::HttpResponse failed("https://h/", 503, {}, "busy");
  core.OnComplete(nullptr, &failed);
  auto deliveries = delegate.deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].result, 503);
  EXPECT_EQ(deliveries[1].response_body, R"({"code":0})");
  EXPECT_EQ(LogCapture::Get().Take(), (Lines{kReceived, kParsing, kReceived, BadRequestLine(503)}));
}

// With no delegate set, the hint is not stored. Only the hint line and the two completion lines
// are logged, with neither the bad-request line nor the parse-error line.
TEST_F(CheckerTest, WithoutDelegateNothingIsDeliveredOrLoggedAtLevel4) {
  AddinUpdateChecker::Core core;
  core.OnBadConnectionHint(nullptr, nullptr, 7, "");
  EXPECT_EQ(core.bad_connection_code(), 0);  // kept only for a delegate
  base::net::HttpResponse response("https://h/", 404, {}, "");
  core.OnComplete(nullptr, &response);
  base::net::HttpResponse not_json("https://h/", 200, {}, "<html>");
  core.OnComplete(nullptr, &not_json);
  EXPECT_EQ(LogCapture::Get().Take(), (Lines{HintLine(7), kReceived, kReceived}));
}

TEST_F(CheckerTest, InvalidRequestIsAnsweredBeforeStartReturnsAndSendsNothing) {
  const struct {
    const char* field;
    CheckRequestParams params;
    const char* line;
  } cases[] = {
      {"nonce", [] { auto p = NewInstallParams(); p.nonce.clear(); return p; }(),
       "invalid arguments, nonce:  , channel: 0300000000 , platform: windows"},
      {"channel", [] { auto p = NewInstallParams(); p.channel.clear(); return p; }(),
       "invalid arguments, nonce: 0123456789abcdef , channel:  , platform: windows"},
      {"platform", [] { auto p = NewInstallParams(); p.platform.clear(); return p; }(),
       "invalid arguments, nonce: 0123456789abcdef , channel: 0300000000 , platform: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    AddinUpdateChecker checker;
    RecordingDelegate delegate;
    checker.SetDelegate(&delegate);
    // A hint set before Start is cleared by Start, as bad_connection_code returning 0 shows below.
    checker.core()->OnBadConnectionHint(nullptr, nullptr, 7, "");
    checker.Start(c.params);
    auto deliveries = delegate.deliveries();
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].result, kCheckResultInvalidRequest);
    EXPECT_FALSE(deliveries[0].has_info);
    // The answer comes on the calling thread, before Start returns, and no HTTP client is created.
    EXPECT_EQ(deliveries[0].thread, std::this_thread::get_id());
    EXPECT_FALSE(checker.core()->has_http_client());
    EXPECT_EQ(checker.core()->bad_connection_code(), 0);
    // The level-3 line lists all three values, with the empty one shown as nothing between the
    // separators.
    EXPECT_EQ(LogCapture::Get().Take(),
              (Lines{HintLine(7), kStart, std::string("3|AddinUpdateChecker::Core::Start|") + c.line}));
  }
}

// --- through the network ------------------------------------------------------

// Loopers, the local update service and the environment that routes the
// service host to it.
class CheckerNetworkTest : public CheckerTest {
 protected:
  // Order matters: the certificates are made first, then the service is started with them, then
  // the environment points the production host at the service and trusts the test CA, all before
  // the loopers start and any check runs. A failed ASSERT here stops the test before it runs.
  void SetUp() override {
    CheckerTest::SetUp();
    std::string error;
    // The certificate is issued for the production host, so the TLS name check matches the host
    // the client puts in the URL.
    ASSERT_TRUE(parlane_test::MakeTestCertificates(dir_.path(), {FERRULE_UPDATE_HOST}, &certs_, &error)) << error;
    service_ = std::make_unique<update_service::UpdateService>(certs_.server_cert, certs_.server_key);
    ASSERT_TRUE(service_->Start(&error)) << error;
    const std::string connect_to =
        std::string(FERRULE_UPDATE_HOST) + ":443:127.0.0.1:" + std::to_string(service_->port());
    setenv("PARLANE_NET_CONNECT_TO", connect_to.c_str(), 1);
    setenv("PARLANE_NET_CAFILE", certs_.ca_cert.c_str(), 1);
    ASSERT_TRUE(base::threading::LooperThread::InitializeLoopers("PLUpdateHelper"));
  }
  // Cleans up in reverse order: the loopers are shut down first, then the service is stopped, the
  // environment is cleared, and finally the base class resets the host settings.
  void TearDown() override {
    base::threading::LooperThread::UnInitializeLoopers();
    if (service_) service_->Stop();
    unsetenv("PARLANE_NET_CONNECT_TO");
    unsetenv("PARLANE_NET_CAFILE");
    CheckerTest::TearDown();
  }

  // Starts a check on the IO looper, as the application module does.
  std::optional<Delivery> Check(AddinUpdateChecker& checker, RecordingDelegate& delegate,
                                const CheckRequestParams& params) {
    // The params are captured by copy, while checker and delegate are captured by reference. The
    // delegate is set on the IO looper in the same task that calls Start.
    base::threading::LooperThread::IOLooper()->PostTask([&checker, &delegate, params] {
      checker.core()->SetDelegate(&delegate);
      checker.core()->Start(params);
    });
    // Gives the first delivery, or nullopt after 30 seconds.
    return delegate.WaitOne();
  }

  parlane_test::TempDir dir_;
  parlane_test::TestCertificates certs_;
  std::unique_ptr<update_service::UpdateService> service_;
};

TEST_F(CheckerNetworkTest, OfferArrivesOnTheIoLooperExactlyAsSent) {
  service_->SetCheckAnswer(update_service::CheckAnswer::Offer("https://h/p.exe", "abcdef", "9.9"));
  std::thread::id io_thread;
  // Records the IO looper's thread id, so the thread of the delivery can be compared with it.
  base::threading::LooperThread::IOLooper()->PostTask([&] { io_thread = std::this_thread::get_id(); });

  AddinUpdateChecker checker;
  RecordingDelegate delegate;
  auto delivery = Check(checker, delegate, NewInstallParams());
  ASSERT_TRUE(delivery);
  EXPECT_EQ(delivery->result, 0);
  ASSERT_TRUE(delivery->has_info);
  EXPECT_EQ(delivery->info.md5, "abcdef");
  EXPECT_EQ(delivery->info.version, "9.9");
  EXPECT_EQ(delivery->thread, io_thread);
  ASSERT_EQ(service_->CheckRequests().size(), 1u);
  // CheckRequests holds what the service received after the host. Adding the scheme and host back
  // must rebuild the delegate's request_url exactly.
  EXPECT_EQ("https://" + std::string(FERRULE_UPDATE_HOST) + service_->CheckRequests()[0], delivery->request_url);
  // The delegate receives the body byte for byte as the service sent it.
  EXPECT_EQ(delivery->response_body, update_service::CheckAnswer::Offer("https://h/p.exe", "abcdef", "9.9").body);
  EXPECT_EQ(LogCapture::Get().Take(), (Lines{kStart, NewInstallLine(delivery->request_url), kReceived, kParsing}));
}

// The client keeps at most 1 MiB of an answer: one that never ends is a
// failed check with libcurl's "maximum file size exceeded" code.
TEST_F(CheckerNetworkTest, AnAnswerThatNeverEndsIsAFailedCheck) {
  service_->SetCheckAnswer(update_service::CheckAnswer::Endless());
  AddinUpdateChecker checker;
  RecordingDelegate delegate;
  auto delivery = Check(checker, delegate, NewInstallParams());
  ASSERT_TRUE(delivery);
  // 63 comes from the hint. No status arrives, so the bad-request line shows 0, and the delegate
  // body stays empty.
  EXPECT_EQ(delivery->result, 63);
  EXPECT_FALSE(delivery->has_info);
  EXPECT_EQ(delivery->response_body, "");
  EXPECT_EQ(LogCapture::Get().Take(),
            (Lines{kStart, NewInstallLine(delivery->request_url), HintLine(63), kReceived, BadRequestLine(0)}));
}

// Makes a second CA that never signed the service's certificate and trusts only that CA, so the
// TLS handshake fails.
TEST_F(CheckerNetworkTest, UntrustedCertificateEndsInTheConnectionFailureCode) {
  parlane_test::TempDir other;
  parlane_test::TestCertificates other_certs;
  std::string error;
  ASSERT_TRUE(parlane_test::MakeTestCertificates(other.path(), {"other.example"}, &other_certs, &error)) << error;
  // Replaces the CA file set in SetUp. TearDown removes the variable.
  setenv("PARLANE_NET_CAFILE", other_certs.ca_cert.c_str(), 1);

  AddinUpdateChecker checker;
  RecordingDelegate delegate;
  auto delivery = Check(checker, delegate, NewInstallParams());
  ASSERT_TRUE(delivery);
  // The exact failure code is not fixed here. The test only requires that it is neither of the two
  // success results and that it equals the hint code the core remembered.
  EXPECT_NE(delivery->result, 0);
  EXPECT_NE(delivery->result, 1);
  EXPECT_EQ(delivery->result, checker.core()->bad_connection_code());
  EXPECT_FALSE(delivery->has_info);
  EXPECT_EQ(LogCapture::Get().Take(),
            (Lines{kStart, NewInstallLine(delivery->request_url), HintLine(delivery->result), kReceived,
                   BadRequestLine(0)}));
}

TEST_F(CheckerNetworkTest, RequestTheClientRefusesIsAFailedCheck) {
  // A host the client cannot address: it refuses the request, and the caller
  // still hears back.
  AddinUpdateChecker::SetHostOverride(":1");
  AddinUpdateChecker checker;
  RecordingDelegate delegate;
  auto delivery = Check(checker, delegate, NewInstallParams());
  ASSERT_TRUE(delivery);
  // kCheckResultRequestNotSent is delivered without any completion line, because no request went
  // out.
  EXPECT_EQ(delivery->result, kCheckResultRequestNotSent);
  EXPECT_FALSE(delivery->has_info);
  EXPECT_EQ(LogCapture::Get().Take(),
            (Lines{kStart, NewInstallLine(delivery->request_url),
                   "4|AddinUpdateChecker::Core::Start|Error in http client execute when check update."}));
}

TEST_F(CheckerNetworkTest, SecondStartUsesTheSameClientAgain) {
  AddinUpdateChecker checker;
  RecordingDelegate first;
  auto first_delivery = Check(checker, first, NewInstallParams());
  ASSERT_TRUE(first_delivery);
  // After the first check the core keeps its HTTP client, and the second check reuses it.
  EXPECT_TRUE(checker.core()->has_http_client());
  EXPECT_EQ(LogCapture::Get().Take(), (Lines{kStart, NewInstallLine(first_delivery->request_url), kReceived, kParsing}));
  // Changes the service's answer between checks. The second delivery shows status 500 passed on,
  // and the service counts two requests.
  service_->SetCheckAnswer(update_service::CheckAnswer::HttpError(500));
  RecordingDelegate second;
  auto delivery = Check(checker, second, NewInstallParams());
  ASSERT_TRUE(delivery);
  EXPECT_EQ(delivery->result, 500);
  EXPECT_EQ(service_->CheckRequests().size(), 2u);
  EXPECT_EQ(LogCapture::Get().Take(),
            (Lines{kStart, NewInstallLine(delivery->request_url), kReceived, BadRequestLine(500)}));
}

}  // namespace
