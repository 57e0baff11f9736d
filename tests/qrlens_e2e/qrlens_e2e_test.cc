// qrlens end to end: the built qrlens_host loads the built libqrlens.so and
// plays scenarios against the built check_domain_service (HTTPS on loopback,
// a throwaway CA). Each case compares the whole trace the host writes, and
// the module's log lines with their levels and function names.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "parlane_test/loopback.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/ferrule_run.h"

// The process environment, handed unchanged to posix_spawn in SetUp so the service sees the same
// variables as the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr char kHost[] = PARLANE_API_HOST;
// The verification URL every "request" trace event and every InitData log line must carry.
const std::string kVerifyUrl = std::string("https://") + PARLANE_API_HOST + "/v2/common/scan/check-domain";

// Events and their "result" properties.
constexpr char kScanResult[] = "mainpage_scanqrcodepage_null_scanqrcode_null_null_result";
// Reported instead of kScanResult when a scan comes from the album (a scan step with "from" 2).
constexpr char kPhotoScanResult[] = "mainpage_scanqrcodepage_null_photoscan_null_null_result";
// The first argument of the analytics call made when the untrusted-link alert is shown.
constexpr char kSafePopupsExplore[] = "mainpage_scanqrcodepage_null_safepopups_null_null_explore";
// The event reported with an "operate_type" property when a button of that alert is pressed.
constexpr char kSafePopupsOperate[] = "mainpage_scanqrcodepage_null_safepopups_null_null_operate";

// What the local service answers, by the start of the scanned link.
constexpr char kRules[] = R"([
  {"match":"https://open-scheme.", "body":{"code":0,"msg":"ok","data":{"trust_type":0,"open_type":0}}},
  {"match":"mailto:", "body":{"code":0,"data":{"trust_type":0,"open_type":0}}},
  {"match":"https://open-web.", "body":{"code":0,"data":{"trust_type":0,"open_type":1}}},
  {"match":"https://open-home.", "body":{"code":0,"data":{"trust_type":0,"open_type":2}}},
  {"match":"https://open-odd.", "body":{"code":0,"data":{"trust_type":0,"open_type":7}}},
  {"match":"https://warn.", "body":{"code":0,"data":{"trust_type":1,"open_type":2,
     "warning_title":"Unverified link","warning_msg":"This link is not on the trusted list.",
     "warning_confirm":"Open anyway","warning_cancel":"Stay here"}}},
  {"match":"https://redirect.", "body":{"code":0,"data":{"trust_type":2,"open_type":1,
     "redirect":"https://safe.example/landing","warning_title":"dropped"}}},
  {"match":"https://no-redirect.", "body":{"code":0,"data":{"trust_type":2,"open_type":1}}},
  {"match":"https://blocked.", "body":{"code":10023,"msg":"link blocked by policy"}},
  {"match":"https://silent-error.", "body":{"code":7}},
  {"match":"https://http500.", "status":500, "body":{"code":0,"data":{"trust_type":0,"open_type":1}}},
  {"match":"https://malformed.", "body":"<html>maintenance</html>"},
  {"match":"https://stall.", "stall":true},
  {"match":"https://slow.", "delay_ms":1500, "body":{"code":0,"data":{"trust_type":0,"open_type":1}}},
  {"match":"https://trickle.", "trickle_ms":400, "body":{"code":0,"data":{"trust_type":0,"open_type":1}}},
  {"match":"https://nul-tail.", "body":"{\"code\":0,\"data\":{\"trust_type\":0,\"open_type\":1}}\u0000{\"code\":1}"},
  {"match":"https://trust-2p32.", "body":{"code":0,"data":{"trust_type":4294967296,"open_type":0}}},
  {"match":"https://trust-2p32-1.", "body":{"code":0,"data":{"trust_type":4294967297,"open_type":2,
     "warning_title":"t","warning_msg":"m","warning_confirm":"c","warning_cancel":"x"}}},
  {"match":"https://open-2p32.", "body":{"code":0,"data":{"trust_type":0,"open_type":4294967296}}}
])";

// The rules above, and an answer whose "data" nests 100,000 objects deep
// (about 600 KB, under the client's 1 MiB bound).
std::string AllRules() {
  // The rule list stays a JSON array, so the extra rule can be appended before the list is written
  // out again.
  json rules = json::parse(kRules);
  // The body is built as text, not as a json value, so nothing here has to walk or build 100,000
  // nested objects.
  std::string deep = R"({"code":0,"data":)";
  // Each pass adds the 5 characters {"a": so the openers alone come to 500,000 bytes.
  for (int i = 0; i < 100000; ++i) deep += R"({"a":)";
  // One closing brace per opener, then one more for the outer {"code":0,...} object; with the
  // openers this gives the roughly 600 KB the comment above states.
  deep += "0" + std::string(100000, '}') + "}";
  // Stored as a string body, like the malformed and nul-tail rules, so the service is given the
  // exact text rather than a JSON value.
  rules.push_back({{"match", "https://deep."}, {"body", deep}});
  // The compact text that SetUp writes to rules.json and passes to the service with --rules.
  return rules.dump();
}

// One expected log line as ExpectLog looks for it: the number inside "[L…]", the function between
// brackets, and a prefix of the text after them.
struct LogLine {
  int level;
  std::string function;
  std::string text;  // the start of the line's text
};

// Everything one host run leaves behind: how the process ended, the parsed trace events in output
// order, and all log files of the run joined together.
struct HostRun {
  parlane_test::ProgramRun program;
  std::vector<json> trace;
  std::string log;
};

// `expected` matches `actual` when equal, where the text "*" in `expected`
// stands for any value (a subscriber token made of an address, a transport's
// error text).
bool Matches(const json& expected, const json& actual) {
  // The wildcard works at any depth inside objects, because the object branch below recurses into
  // each member.
  if (expected == "*") return true;
  if (expected.is_object()) {
    // Member counts must agree, so {"a":"*"} matches {"a":5} but not {"a":5,"b":1}.
    if (!actual.is_object() || expected.size() != actual.size()) return false;
    for (const auto& member : expected.items()) {
      // contains() is checked first, so operator[] on the const actual only ever reads a member
      // that exists.
      if (!actual.contains(member.key()) || !Matches(member.value(), actual[member.key()])) return false;
    }
    return true;
  }
  // Arrays and scalars are compared whole with ==, so a "*" inside an array is not a wildcard.
  return expected == actual;
}

// Formats a trace for failure messages: each event on its own line, compact and indented by two
// spaces.
std::string TraceText(const std::vector<json>& trace) {
  std::string text;
  for (const auto& event : trace) text += "  " + event.dump() + "\n";
  return text;
}

// Each test gets its own check_domain_service, started in SetUp and stopped in TearDown; every
// host run within the test talks to that one service, and runs_ keeps each run's files apart in
// tmp_.
class QrlensE2eTest : public ::testing::Test {
 protected:
  // Order matters here: the string table and the rules file must exist before the service starts,
  // and the fixture waits for the service's connect_to file before any test runs the host.
  void SetUp() override {
    // The table maps keys of the form "0x" plus eight hex digits to texts; Text() reads it.
    strings_ = json::parse(parlane_test::ReadFile(std::string(PARLANE_BIN_DIR) + "/strings.json"));
    // Written into tmp_ so the service reads the same rules, deep answer included, in every test.
    ASSERT_TRUE(parlane_test::WriteFile(tmp_.File("rules.json"), AllRules()));
    const std::string dir = tmp_.File("service");
    std::vector<std::string> args = {std::string(PARLANE_BIN_DIR) + "/check_domain_service", "--dir", dir, "--rules",
                                     tmp_.File("rules.json"), "--exit-after", "600"};
    std::vector<char*> argv;
    // data() yields mutable char pointers into args' strings; args stays alive until posix_spawn
    // has returned.
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn needs argv to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output goes to service.txt, truncated, so a service that never gets
    // ready can be diagnosed from its own text.
    posix_spawn_file_actions_addopen(&actions, 1, tmp_.File("service.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // This runs after the open, so descriptor 1 already names service.txt and standard error lands
    // in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // argv[0] is a full path, which posix_spawn (unlike posix_spawnp) requires because it does no
    // PATH search.
    ASSERT_EQ(posix_spawn(&service_pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The service writes connect_to into its --dir once it is listening; if it doesn't within 30
    // s, the failure shows whatever the service printed.
    ASSERT_TRUE(parlane_test::WaitForFile(dir + "/connect_to", std::chrono::seconds(30)))
        << parlane_test::ReadFile(tmp_.File("service.txt"));
    // Becomes PARLANE_NET_CONNECT_TO for every host run in this test.
    connect_to_ = parlane_test::ReadFile(dir + "/connect_to");
    // The throwaway CA the service created, passed as PARLANE_NET_CAFILE so the host can check the
    // service's certificate.
    cafile_ = dir + "/ca.pem";
  }
  void TearDown() override {
    // Skipped while service_pid_ is still -1, the value it has unless posix_spawn stored a pid.
    if (service_pid_ > 0) {
      ::kill(service_pid_, SIGTERM);
      // The exit status is not checked; waitpid only reaps the child so it doesn't linger past the
      // test.
      int status = 0;
      ::waitpid(service_pid_, &status, 0);
    }
  }

  // Looks up a text by its numeric id: 0x6148188b becomes the key "0x6148188b", and 0xab would
  // become "0x000000ab" because of the zero padding.
  std::string Text(std::uint32_t id) const {
    // "0x", eight digits and the terminating NUL need 11 bytes, so 16 is enough for any 32-bit id.
    char key[16];
    std::snprintf(key, sizeof key, "0x%08x", id);
    // at() throws for an id missing from strings.json, which fails the test instead of comparing
    // against an empty text.
    return strings_.at(key).get<std::string>();
  }

  // Plays `lines` with the module's requests routed to the local service.
  HostRun Play(std::vector<std::string> lines, const std::map<std::string, std::string>& env = {}) {
    // Numbers this run's scenario, log directory and output file, so several runs in one test
    // never share a file.
    const int n = ++runs_;
    std::string scenario;
    for (const auto& line : lines) scenario += line + "\n";
    const std::string path = tmp_.File("scenario-" + std::to_string(n) + ".jsonl");
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(parlane_test::WriteFile(path, scenario));
    const std::string log_dir = tmp_.File("log-" + std::to_string(n));
    parlane_test::ProgramOptions options;
    options.argv = {std::string(PARLANE_BIN_DIR) + "/qrlens_host", path, "--log-dir", log_dir};
    // Every run goes to the local service and trusts its CA unless the caller's env replaces
    // these.
    options.env = {{"PARLANE_NET_CONNECT_TO", connect_to_}, {"PARLANE_NET_CAFILE", cafile_}};
    // Caller values win over the defaults; the refused-connection case uses this to replace
    // PARLANE_NET_CONNECT_TO.
    for (const auto& [name, value] : env) options.env[name] = value;
    // Unset so a level set in the test's own environment cannot carry into the host and change
    // what gets logged.
    options.env_unset = {"PARLANE_LOG_LEVEL"};
    // A host that hangs is stopped after 120 s; PlayOk then reports timed_out.
    options.timeout = std::chrono::seconds(120);
    options.output_file = tmp_.File("output-" + std::to_string(n) + ".txt");
    HostRun run;
    run.program = parlane_test::RunProgram(options);
    // Only lines that begin exactly with {"ev": are trace events; other output (diagnostics, error
    // texts) is left out of the trace.
    for (const auto& line : parlane_test::ReadLines(options.output_file)) {
      // rfind with position 0 only ever matches at the very start, so this is a starts-with test.
      if (line.rfind("{\"ev\":", 0) == 0) run.trace.push_back(json::parse(line));
    }
    // With the error_code overload a missing log directory, as after a host that stopped early,
    // yields an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(log_dir, ec)) {
      // Every file the host leaves in the log directory must have a name starting with "qrlens".
      EXPECT_EQ(entry.path().filename().string().rfind("qrlens", 0), 0u) << entry.path();
      run.log += parlane_test::ReadFile(entry.path().string());
    }
    return run;
  }

  // A scenario with the whole trace and the log lines it must give.
  struct ScenarioCase {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> trace;
    std::vector<LogLine> log;
  };
  // Each case runs its own host process, but all cases share the service started in SetUp.
  void PlayCases(const std::vector<ScenarioCase>& cases) {
    for (const ScenarioCase& c : cases) {
      // Tags any failure below with the case's name, since several cases run in one test.
      SCOPED_TRACE(c.name);
      const HostRun run = PlayOk(c.lines);
      ExpectTrace(run, c.trace);
      ExpectLog(run, c.log);
    }
  }

  // A run that ended by itself with status 0.
  HostRun PlayOk(std::vector<std::string> lines, const std::map<std::string, std::string>& env = {}) {
    HostRun run = Play(std::move(lines), env);
    EXPECT_TRUE(run.program.started);
    EXPECT_FALSE(run.program.timed_out) << run.program.output;
    // Zero means no signal ended the process, which the exit code alone would not show.
    EXPECT_EQ(run.program.term_signal, 0) << run.program.output;
    EXPECT_EQ(run.program.exit_code, 0) << run.program.output;
    return run;
  }

  // The whole trace, event by event.
  static void ExpectTrace(const HostRun& run, const std::vector<std::string>& expected) {
    // Lengths are compared first, so a trace with an extra or missing event fails even when every
    // shared position matches.
    bool same = run.trace.size() == expected.size();
    // The loop stops at the first event that does not match, since `same` is part of its
    // condition.
    for (std::size_t i = 0; same && i < expected.size(); ++i) same = Matches(json::parse(expected[i]), run.trace[i]);
    if (same) return;
    std::string wanted;
    // Expected events are parsed and dumped again so both lists print in the same compact form.
    for (const auto& e : expected) wanted += "  " + json::parse(e).dump() + "\n";
    ADD_FAILURE() << "trace differs\nexpected:\n" << wanted << "actual:\n" << TraceText(run.trace) << run.program.output;
  }

  // Each line appears in the log, in this order, with its level and function;
  // the text may be the start of the line's text.
  static void ExpectLog(const HostRun& run, const std::vector<LogLine>& lines) {
    std::size_t at = 0;
    for (const auto& line : lines) {
      const std::string level = "[L" + std::to_string(line.level) + "]";
      // Starting with "][" ties the function to the bracket that closes the FILE:LINE field before
      // it.
      const std::string tail = "][" + line.function + "] " + line.text;
      std::size_t found = run.log.find(tail, at);
      // If a match's line carries another level, the search goes on to later occurrences of the
      // same tail.
      for (; found != std::string::npos; found = run.log.find(tail, found + 1)) {
        const std::size_t newline = run.log.rfind('\n', found);
        // The level is only sought between the start of the matched line and the match, so a level
        // on an earlier line can't count.
        const std::size_t begin = newline == std::string::npos ? 0 : newline + 1;
        if (run.log.substr(begin, found - begin).find(level) != std::string::npos) break;
      }
      // ASSERT stops at the first missing line, since later lines could not be placed in order
      // anyway.
      ASSERT_NE(found, std::string::npos) << "missing or out of order: L" << line.level << " " << line.function << ": "
                                          << line.text << "\nlog:\n" << run.log;
      // Moving past the match means two identical expected lines need two separate occurrences in
      // the log.
      at = found + tail.size();
    }
  }

  // Counts occurrences that may overlap, since each search resumes one character after the last
  // hit: "aaa" holds "aa" twice.
  static int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
  }

  // Trace texts built from the Parts' identifiers and the host's table.
  std::string Loading(bool show, bool album) const {
    return json{{"ev", "prop"},
                {"vm", "page"},
                {"id", 852369},
                {"value",
                 {{"ScanQrcodeLoadingUIUpdateFields_kBooleanShow", show},
                  {"ScanQrcodeLoadingUIUpdateFields_kStringTitle", Text(0x6148188b)},
                  {"ScanQrcodeLoadingUIUpdateFields_kStringMessage", Text(0x376e0746)},
                  {"ScanQrcodeLoadingUIUpdateFields_kBooleanFromAlbum", album}}}}
        .dump();
  }
  // The page's failure property (id 501348), carrying the code and the message the page is to
  // show.
  static std::string Failed(const json& code, const json& message) {
    return json{{"ev", "prop"},
                {"vm", "page"},
                {"id", 501348},
                {"value",
                 {{"ScanQrcodeVerifyQrcodeFailedFields_kIntegerCode", code},
                  {"ScanQrcodeVerifyQrcodeFailedFields_kStringMessage", message}}}}
        .dump();
  }
  // A request event for the verify URL with the business code the host recorded; successful cases
  // expect 0.
  static std::string Request(const json& business_code) {
    return json{{"ev", "request"}, {"url", kVerifyUrl}, {"business_code", business_code}}.dump();
  }
  static std::string Call(const std::string& name, const json& args) {
    return json{{"ev", "host_call"}, {"name", name}, {"args", args}}.dump();
  }
  // A one-property analytics call whose property is always "result".
  static std::string Result(const std::string& event, const std::string& result) {
    return Call("analytics.utils.LogEventWithProperty", {event, "result", result});
  }
  static std::string Navigate(const std::string& vm, const std::string& route, const std::string& navigation,
                              int flags, const json& params) {
    return json{{"ev", "navigate"}, {"vm", vm}, {"route", route}, {"navigation", navigation}, {"flags", flags},
                {"params", params}}
        .dump();
  }
  // An event handed to the application: 1000027 with id 1 carries a Success object, with id 2 a
  // Failure object.
  static std::string AppModel(int model, int id, const json& param) {
    return json{{"ev", "app_model"}, {"model", model}, {"id", id}, {"param", param}}.dump();
  }
  // Every member must be given because Matches requires equal member counts; the token defaults to
  // "*" since it is made from an address, and the four warning texts are title, message, confirm
  // and cancel, in that order.
  static json Success(const std::string& url, int trust, int open, const std::string& redirect = "",
                      const json& token = "*", const std::vector<std::string>& warnings = {"", "", "", ""}) {
    return {{"trust_type", trust},        {"open_type", open},          {"redirect", redirect},
            {"warning_title", warnings[0]}, {"warning_msg", warnings[1]}, {"warning_confirm", warnings[2]},
            {"warning_cancel", warnings[3]}, {"url", url},                {"subscriber_token", token}};
  }
  // The failure counterpart of Success, again with the token matching anything by default.
  static json Failure(const json& code, const json& message, const json& token = "*") {
    return {{"err_code", code}, {"err_msg", message}, {"subscriber_token", token}};
  }

  parlane_test::TempDir tmp_;
  json strings_;
  // Stays -1 until posix_spawn stores a pid, which is what TearDown checks.
  pid_t service_pid_ = -1;
  std::string connect_to_;
  std::string cafile_;
  // Counts Play calls in this test; each new run takes the next number.
  int runs_ = 0;
};

// "params" is itself a JSON text held in a string; an unreadable one is covered by the next test.
constexpr char kActivate[] = R"({"do":"activate","params":"{}"})";
constexpr char kOpenPage[] = R"({"do":"open_page"})";
constexpr char kWait[] = R"({"do":"wait"})";
const char* const kIconShown = R"({"ev":"icon","visible":true})";
const char* const kIconHidden = R"({"ev":"icon","visible":false})";

// A "from" of 2 is an album scan: the loading events then carry the album flag and
// kPhotoScanResult is reported.
std::string Scan(const std::string& link, int from = 1) {
  return json{{"do", "scan"}, {"text", link}, {"from", from}}.dump();
}

// ---------------------------------------------------------------------------
// The icon.

TEST_F(QrlensE2eTest, IconFollowsConfigurationSwitchAndChanges) {
  // Function names exactly as they appear between brackets in the module's log lines.
  const std::string kConfig = "scan_qrcode::ScanQrcodeModel::UpdateConfig";
  const std::string kShow = "scan_qrcode::ScanQrcodeIconViewModel::ShowScanQRCodeEntranceIfNeed";
  // "show_entrance" nested 100,000 levels deep: unreadable like a syntax error.
  std::string deep = R"({"show_entrance":)";
  // Unlike the deep service answer, the nesting here is arrays: 100,000 openers, then the value
  // and 100,000 closers.
  for (int i = 0; i < 100000; ++i) deep += "[";
  // The last brace closes the outer object, so the text is well formed and is refused only for its
  // depth.
  deep += "false" + std::string(100000, ']') + "}";
  // At start the configuration is given as a string member of a "set" step.
  const std::string set_deep = json{{"do", "set"}, {"config", deep}}.dump();
  // The same deep text as a kind-4 change for the module's key, the kind that is applied.
  const std::string change_deep = json{{"do", "config_change"}, {"key", "scan_qrcode"}, {"kind", 4}, {"text", deep}}.dump();
  // In the changes case, two kind-4 changes to false give just one kIconHidden, so an icon event
  // is expected only when visibility changes; in the ignored-changes case the log still needs two
  // show_entrance=1 lines while the trace keeps only the first icon event.
  const std::vector<ScenarioCase> cases = {
      {"no configuration: shown",
       {kActivate},
       {kIconShown},
       {{6, kShow, "show = true"}}},
      {"configuration at start hides it",
       {R"({"do":"set","config":"{\"show_entrance\":false}"})", kActivate},
       {kIconHidden},
       {{6, kConfig, "Using config: show_entrance=0"}, {6, kShow, "show = false"}}},
      {"configuration at start shows it",
       {R"({"do":"set","config":"{\"show_entrance\":true}"})", R"({"do":"activate_by_name","name":"scan_qrcode"})"},
       {kIconShown},
       {{6, kConfig, "Using config: show_entrance=1"}, {6, kShow, "show = true"}}},
      {"unreadable configuration at start keeps it shown",
       {R"({"do":"set","config":"{show_entrance"})", kActivate},
       {kIconShown},
       {{3, kConfig, "Decode config failed: {show_entrance"}, {6, kShow, "show = true"}}},
      {"configuration nested too deep, at start and in a change: later changes still apply",
       {set_deep, kActivate, change_deep,
        R"({"do":"config_change","key":"scan_qrcode","kind":4,"text":"{\"show_entrance\":false}"})"},
       {kIconShown, kIconHidden},
       {{3, kConfig, R"(Decode config failed: {"show_entrance":[[[)"},
        {6, kShow, "show = true"},
        {3, kConfig, R"(Decode config failed: {"show_entrance":[[[)"},
        {6, kConfig, "Using config: show_entrance=0"}}},
      {"configuration changes of kinds 4 and 2 for the module's key",
       {kActivate,
        R"({"do":"config_change","key":"scan_qrcode","kind":4,"text":"{\"show_entrance\":false}"})",
        R"({"do":"config_change","key":"scan_qrcode","kind":4,"text":"{\"show_entrance\":false}"})",
        R"({"do":"config_change","key":"scan_qrcode","kind":2,"text":"{\"show_entrance\":true}"})"},
       {kIconShown, kIconHidden, kIconShown},
       {{6, kConfig, "Using config: show_entrance=0"},
        {6, kConfig, "Using config: show_entrance=0"},
        {6, kConfig, "Using config: show_entrance=1"}}},
      {"changes of other kinds, other keys or without the member are ignored",
       {kActivate,
        R"({"do":"config_change","key":"scan_qrcode","kind":1,"text":"{\"show_entrance\":false}"})",
        R"({"do":"config_change","key":"scan_qrcode","kind":3,"text":"{\"show_entrance\":false}"})",
        R"({"do":"config_change","key":"scan_qrcode_x","kind":4,"text":"{\"show_entrance\":false}"})",
        R"({"do":"config_change","key":"scan_qrcode","kind":4,"text":"{\"show_entrance\":\"no\"}"})",
        R"({"do":"config_change","key":"scan_qrcode","kind":4,"text":"{}"})"},
       {kIconShown},
       {{6, kConfig, "Using config: show_entrance=1"}, {6, kConfig, "Using config: show_entrance=1"}}},
      {"the application switch",
       {kActivate, R"({"do":"switch","value":false})", R"({"do":"switch","value":"true"})",
        R"({"do":"switch","value":1})", R"({"do":"switch","value":null})", R"({"do":"switch","value":true})"},
       {kIconShown, kIconHidden, kIconShown},
       {}},
  };
  // Each case starts a new host, so no state carries from one case into the next.
  PlayCases(cases);
}

TEST_F(QrlensE2eTest, ActivationWithUnreadableParametersStillShowsTheIcon) {
  // Deactivation adds no event: the trace ends with the icon shown at activation.
  const HostRun run = PlayOk({R"({"do":"activate","params":"not json"})", R"({"do":"deactivate"})"});
  ExpectTrace(run, {kIconShown});
}

// ---------------------------------------------------------------------------
// A tap on the icon.

TEST_F(QrlensE2eTest, TapShowsToastsOrAsksForTheCamera) {
  // The click handler's log line gives both flags in the form is_inmeeting, then is_calling.
  const std::string kClick = "scan_qrcode::ScanQrcodeIconViewModel::HandleActionClick";
  // Toasts carry the text's key as well as its text, and last 2000 ms.
  const std::string in_call =
      json{{"ev", "toast"}, {"text_id", "0x4bd8bd4c"}, {"text", Text(0x4bd8bd4c)}, {"duration", 2000}}.dump();
  const std::string in_meeting =
      json{{"ev", "toast"}, {"text_id", "0x76f0ad92"}, {"text", Text(0x76f0ad92)}, {"duration", 2000}}.dump();
  // The rationale is a template; the test puts in the app name that the scenario's set step gives.
  std::string rationale = Text(0xa702f8d9);
  // 10 is the length of "{app_name}"; if the placeholder were missing, find would return npos and
  // replace would throw, failing the test.
  rationale.replace(rationale.find("{app_name}"), 10, "Parlane Rooms");
  // The permission guide property (id 773132) on the icon, with every text from the string table
  // and action 108621.
  const std::string guide = json{{"ev", "prop"},
                                 {"vm", "icon"},
                                 {"id", 773132},
                                 {"value",
                                  {{"guide_title", Text(0xc253e1a4)},
                                   {"guide_text", Text(0xa1ac3535)},
                                   {"rationale_text", rationale},
                                   {"permission", "android.permission.CAMERA"},
                                   {"confirm_button_text", Text(0x26c9cfc3)},
                                   {"cancel_button_text", Text(0x891aa327)},
                                   {"action", 108621}}}}
                                .dump();
  // When both are set only the call's toast appears; when the camera is refused, the trace first
  // reports the payload's statistics id, then the camera question, the app-name call and the
  // guide.
  const std::vector<ScenarioCase> cases = {
      {"in a call",
       {R"({"do":"set","in_call":true})", kActivate, R"({"do":"tap"})"},
       {kIconShown, in_call},
       {{6, kClick, "is_inmeeting: 0  is_calling = 1"}}},
      {"in a meeting",
       {R"({"do":"set","in_meeting":true})", kActivate, R"({"do":"tap"})"},
       {kIconShown, in_meeting},
       {{6, kClick, "is_inmeeting: 1  is_calling = 0"}}},
      {"in both: only the call's toast",
       {R"({"do":"set","in_meeting":true,"in_call":true})", kActivate, R"({"do":"tap"})"},
       {kIconShown, in_call},
       {{6, kClick, "is_inmeeting: 1  is_calling = 1"}}},
      {"camera refused: the permission guide with every key",
       {R"({"do":"set","camera":"deny","app_name":"Parlane Rooms"})", kActivate,
        R"({"do":"tap","payload":{"statistics_report_id":"home_scan_icon_click"}})"},
       {kIconShown, Call("analytics.utils.LogEvent", {"home_scan_icon_click"}),
        R"({"ev":"camera","source":"scan_qrcode_icon","answer":"deny"})",
        Call("context.utils.GetAppName", json::array()), guide},
       {{6, kClick, "is_inmeeting: 0  is_calling = 0"}, {6, kClick, "camera access fail"}}},
      {"camera granted: the scanning page",
       {kActivate, R"({"do":"tap","payload":7})"},
       {kIconShown, R"({"ev":"camera","source":"scan_qrcode_icon","answer":"grant"})",
        Navigate("icon", "parlane://page/scan_qrcode", "navgitaion_none", 1, nullptr)},
       {{6, kClick, "is_inmeeting: 0  is_calling = 0"}, {6, kClick, "camera access success"}}},
      {"a report id under another action is only reported",
       {kActivate, R"({"do":"action","vm":"icon","id":5,"payload":{"statistics_report_id":"other"}})"},
       {kIconShown, Call("analytics.utils.LogEvent", {"other"})},
       {}},
  };
  // As in the other table-driven tests, each case gets a new host.
  PlayCases(cases);
}

TEST_F(QrlensE2eTest, GrantedTapOpensThePageThatThenVerifies) {
  // The page opened by the icon's navigation is the one that scans.
  const std::string link = "https://open-web.example/welcome";
  // There is no open_page step: the scan lands on the page that the granted tap opened.
  const HostRun run = PlayOk({kActivate, R"({"do":"tap"})", Scan(link), kWait});
  // After the navigation the trace runs as for any open-type-1 link: loading on, request, loading
  // off, web view, result "1", then the success handed to the application.
  ExpectTrace(run, {kIconShown, R"({"ev":"camera","source":"scan_qrcode_icon","answer":"grant"})",
                    Navigate("icon", "parlane://page/scan_qrcode", "navgitaion_none", 1, nullptr),
                    Loading(true, false), Request(0), Loading(false, false),
                    Navigate("page", "parlane://page/webview", "navgitaion_none", 3, {{"url", link}}),
                    Result(kScanResult, "1"), AppModel(1000027, 1, Success(link, 0, 1))});
}

// ---------------------------------------------------------------------------
// Verification of a scanned link.

TEST_F(QrlensE2eTest, VerifiedLinksOpenAsTheServiceSays) {
  // Prefix for ScanQrcodeViewModel methods in the expected log lines.
  const std::string kViewModel = "scan_qrcode::ScanQrcodeViewModel::";
  // One verified link: the events expected between the end of loading and the result report, the
  // reported result text, the Success object, and extra log lines.
  struct Case {
    const char* name;
    std::string link;
    std::vector<std::string> opened;  // between the loading state's end and the result report
    std::string result;
    json success;
    std::vector<LogLine> log;
  };
  const std::string scheme = "https://open-scheme.example/path/page?q=1&r=2";
  const std::string web = "https://open-web.example/a";
  const std::string home = "https://open-home.example/a";
  const std::string mailto = "mailto:someone@example.com";
  const std::string odd = "https://open-odd.example/a";
  const std::string redirect = "https://redirect.example/a";
  const std::string no_redirect = "https://no-redirect.example/a";
  // Reported results seen here: "1" for open type 1, "2" for open type 2, "5" for open type 7, "4"
  // for trust 2, "unknown" for a scheme link with no "://", and a path for other scheme links.
  const std::vector<Case> cases = {
      {"trust 0, open type 0: handed to the application as a scheme URL",
       scheme,
       {Navigate("page", "parlane://page/scan_qrcode", "navgitaion_none", 32, nullptr),
        AppModel(502, 1, {{"event_id", 80}, {"scheme_url", scheme}})},
       "/open-scheme.example/path/page",  // from the second "/" of "://" up to the query
       Success(scheme, 0, 0),
       {{6, kViewModel + "OnEventVerifySuccess", "trust_type = 0  open_type = 0"},
        {6, kViewModel + "OpenUrl", "open scanned qrcode web url: " + scheme + ", openType: 0"}}},
      {"trust 0, open type 0 without a scheme separator",
       mailto,
       {Navigate("page", "parlane://page/scan_qrcode", "navgitaion_none", 32, nullptr),
        AppModel(502, 1, {{"event_id", 80}, {"scheme_url", mailto}})},
       "unknown",
       Success(mailto, 0, 0),
       {}},
      {"trust 0, open type 1: the in-app web view",
       web,
       {Navigate("page", "parlane://page/webview", "navgitaion_none", 3, {{"url", web}})},
       "1",
       Success(web, 0, 1),
       {{6, kViewModel + "OpenUrl", "open scanned qrcode web url: " + web + ", openType: 1"}}},
      {"trust 0, open type 2: home, then the web page",
       home,
       {Navigate("page", "parlane://page/home", "navgitaion_home", 4, nullptr),
        json{{"ev", "web_page"}, {"url", home}}.dump()},
       "2",
       Success(home, 0, 2),
       {}},
      {"trust 0, another open type: nothing opens",
       odd,
       {},
       "5",
       Success(odd, 0, 7),
       {{6, kViewModel + "OpenUrl", "open scanned qrcode web url: " + odd + ", openType: 7"}}},
      {"trust 2 with a redirect: the redirect opens",
       redirect,
       {Navigate("page", "parlane://page/webview", "navgitaion_none", 3, {{"url", "https://safe.example/landing"}})},
       "4",
       Success(redirect, 2, 1, "https://safe.example/landing"),
       {}},
      {"trust 2 without a redirect: nothing opens",
       no_redirect,
       {},
       "4",
       Success(no_redirect, 2, 1),
       {{6, kViewModel + "OpenUrl", "open scanned qrcode web url: , openType: 1"},
        {3, kViewModel + "OpenUrl", "url is empty!"}}},
      // Numbers outside 32 bits are ignored, so the starting values hold:
      // trust 2 ("open the redirect"), open type 1, and nothing opens
      // without a redirect. Cut to 32 bits they would have read 0 ("trusted")
      // and 1 ("warn"), and an open type of 0, the scheme hand-off.
      {"trust 2^32: not read as 0, nothing opens",
       "https://trust-2p32.example/a",
       {},
       "4",
       Success("https://trust-2p32.example/a", 2, 0),
       {{6, kViewModel + "OnEventVerifySuccess", "trust_type = 2  open_type = 0"},
        {3, kViewModel + "OpenUrl", "url is empty!"}}},
      {"trust 2^32+1: not read as 1, no warning",
       "https://trust-2p32-1.example/a",
       {},
       "4",
       Success("https://trust-2p32-1.example/a", 2, 2),
       {{6, kViewModel + "OnEventVerifySuccess", "trust_type = 2  open_type = 2"},
        {3, kViewModel + "OpenUrl", "url is empty!"}}},
      {"open type 2^32: not read as 0, no scheme hand-off",
       "https://open-2p32.example/a",
       {Navigate("page", "parlane://page/webview", "navgitaion_none", 3, {{"url", "https://open-2p32.example/a"}})},
       "1",
       Success("https://open-2p32.example/a", 0, 1),
       {{6, kViewModel + "OnEventVerifySuccess", "trust_type = 0  open_type = 1"}}},
  };
  // Every case goes through the same steps: activate, open the page, scan the link, wait for the
  // answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostRun run = PlayOk({kActivate, kOpenPage, Scan(c.link), kWait});
    // The events every success starts with; the request's business code is 0 because the service
    // answered with code 0.
    std::vector<std::string> trace = {kIconShown, Loading(true, false), Request(0), Loading(false, false)};
    trace.insert(trace.end(), c.opened.begin(), c.opened.end());
    // The result report comes after whatever was opened, then the success handed to the
    // application with id 1.
    trace.push_back(Result(kScanResult, c.result));
    trace.push_back(AppModel(1000027, 1, c.success));
    ExpectTrace(run, trace);
    // These three lines precede each case's own lines, since ExpectLog enforces order across the
    // whole list.
    std::vector<LogLine> log = {
        {6, "scan_qrcode::VerifyQrcodeRequest::InitData", "verify qrcode : qrcode=" + c.link + ", url=" + kVerifyUrl},
        {6, "scan_qrcode::VerifyQrcodeRequest::HandleBizResponse",
         "verify qrcode : qrcode=" + c.link + ", suc=1, status_code=200, biz_code=0, msg="},
        {6, "scan_qrcode::ScanQrcodeModel::OnVerifyQrcodeResult", "OnVerifyQrcodeResult info = 0 msg = "}};
    log.insert(log.end(), c.log.begin(), c.log.end());
    ExpectLog(run, log);
  }
}

TEST_F(QrlensE2eTest, FailedVerificationsClearTheLoadingStateAndSetTheFailure) {
  // The message both shown and handed over when the uid would break the request's headers.
  const char* const kRefusedUid = "refused header \"X-Parlane-Uid\": its value holds CR, LF or NUL";
  // One failure: steps to play before activation, extra environment for the host, the code
  // expected in the request event and the failure, and the two messages, which can differ.
  struct Case {
    const char* name;
    std::vector<std::string> before;
    std::string link;
    std::map<std::string, std::string> env;
    json code;
    json shown;  // the failure property's message
    json sent;   // the message handed to the application
    std::string logged;  // HandleBizResponse's line after the link
  };
  // A loopback port meant to have no listener, so pointing the host name at it gives a refused
  // connection.
  const std::string refused_port = std::to_string(parlane_test::UnusedLoopbackPort());
  // Codes seen here: the service's own business code, the HTTP status for HTTP errors, -2 for a
  // body that isn't one JSON answer, and -1 when no answer arrives; a business error without a
  // message shows a table text but hands over "".
  const std::vector<Case> cases = {
      {"a business error", {}, "https://blocked.example/x", {}, 10023, "link blocked by policy",
       "link blocked by policy", ", suc=1, status_code=200, biz_code=10023, msg=link blocked by policy"},
      {"a business error without a message", {}, "https://silent-error.example/x", {}, 7, Text(0x2d3fa9a8), "",
       ", suc=1, status_code=200, biz_code=7, msg="},
      {"HTTP 500", {}, "https://http500.example/x", {}, 500, "HTTP 500", "HTTP 500",
       ", suc=0, status_code=500, biz_code=500, msg=HTTP 500"},
      {"a malformed answer", {}, "https://malformed.example/x", {}, -2, "malformed answer", "malformed answer",
       ", suc=0, status_code=200, biz_code=-2, msg=malformed answer"},
      {"a refused connection", {}, "https://open-web.example/x",
       {{"PARLANE_NET_CONNECT_TO", std::string(kHost) + ":443:127.0.0.1:" + refused_port}}, -1, "*", "*",
       ", suc=0, status_code=-1, biz_code=-1, msg="},
      {"a stalled service", {}, "https://stall.example/x", {{"PARLANE_NET_STALL_TIMEOUT", "1"}}, -1, "*", "*",
       ", suc=0, status_code=-1, biz_code=-1, msg="},
      {"a request the service refuses: not signed with its key", {R"({"do":"set","sign_key":"not-the-demo-key"})"},
       "https://open-web.example/x", {}, 401, "HTTP 401", "HTTP 401", ", suc=0, status_code=401, biz_code=401, msg=HTTP 401"},
      // Deep enough to overflow the stack of whoever walks it.
      {"an answer nested 100,000 levels deep", {}, "https://deep.example/x", {}, -2, "malformed answer",
       "malformed answer", ", suc=0, status_code=200, biz_code=-2, msg=malformed answer"},
      // A success, then a NUL and more: the whole body is not one JSON value.
      {"an answer with more after a NUL", {}, "https://nul-tail.example/x", {}, -2, "malformed answer",
       "malformed answer", ", suc=0, status_code=200, biz_code=-2, msg=malformed answer"},
      // A byte every 400 ms is never a stall, but the exchange has its bound.
      {"a trickled answer past the total time-out", {}, "https://trickle.example/x",
       {{"PARLANE_NET_TOTAL_TIMEOUT", "2"}}, -1, "no complete answer within 2 s", "no complete answer within 2 s",
       ", suc=0, status_code=-1, biz_code=-1, msg=no complete answer within 2 s"},
      // The uid would have become two headers; the request is not sent.
      {"a uid holding CR LF", {R"({"do":"set","uid":"1\r\nX-Injected: yes"})"}, "https://open-web.example/x", {}, -1,
       kRefusedUid, kRefusedUid, std::string(", suc=0, status_code=-1, biz_code=-1, msg=") + kRefusedUid},
  };
  // The extra steps go first, so a uid or signing key is set before activation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = c.before;
    lines.insert(lines.end(), {kActivate, kOpenPage, Scan(c.link), kWait});
    const HostRun run = PlayOk(lines, c.env);
    // A failure clears loading like a success, then sets the failure property and hands a Failure,
    // with id 2, to the application.
    ExpectTrace(run, {kIconShown, Loading(true, false), Request(c.code), Loading(false, false), Failed(c.code, c.shown),
                      AppModel(1000027, 2, Failure(c.code, c.sent))});
    ExpectLog(run, {{6, "scan_qrcode::VerifyQrcodeRequest::HandleBizResponse",
                     "verify qrcode : qrcode=" + c.link + c.logged}});
    // Nothing is reported as a scan result for a failure.
    EXPECT_EQ(run.program.output.find(kScanResult), std::string::npos);
  }
}

TEST_F(QrlensE2eTest, UntrustedLinkWarnsAndFollowsTheUsersChoice) {
  // Trust type 1 with open type 2 in the rules produces the alert below.
  const std::string link = "https://warn.example/offer?id=9";
  const std::vector<std::string> warnings = {"Unverified link", "This link is not on the trusted list.", "Open anyway",
                                             "Stay here"};
  // Events up to the alert and the reports that follow it, the same for every button: the alert is
  // neither modal and is topmost, and the result reported is "3".
  const std::vector<std::string> shown = {
      kIconShown,
      Loading(true, false),
      Request(0),
      Loading(false, false),
      json{{"ev", "alert"},
           {"title", warnings[0]},
           {"content", warnings[1]},
           {"positive", warnings[2]},
           {"negative", warnings[3]},
           {"modal", false},
           {"topmost", true}}
          .dump(),
      Call("analytics.utils.LogEvent", {kSafePopupsExplore}),
      Result(kScanResult, "3"),
      AppModel(1000027, 1, Success(link, 1, 2, "", "*", warnings))};
  // What happens before the press, the button number, and the events expected after the shared
  // prefix.
  struct Case {
    const char* name;
    std::vector<std::string> before_press;
    int button;
    std::vector<std::string> after;
  };
  // Button 2 reports operate_type "1" and opens the link through home; button 0 reports "0" and
  // gives the link back to the page as property 1072039; button 5 also reports "0" and does
  // nothing else.
  const std::vector<Case> cases = {
      {"positive button: opened through home and the web page",
       {},
       2,
       {Call("analytics.utils.LogEventWithProperty", {kSafePopupsOperate, "operate_type", "1"}),
        Navigate("page", "parlane://page/home", "navgitaion_home", 4, nullptr),
        json{{"ev", "web_page"}, {"url", link}}.dump()}},
      {"negative button: the scanned text goes back to the page",
       {},
       0,
       {Call("analytics.utils.LogEventWithProperty", {kSafePopupsOperate, "operate_type", "0"}),
        json{{"ev", "prop"}, {"vm", "page"}, {"id", 1072039}, {"value", link}}.dump()}},
      {"another button: only reported",
       {},
       5,
       {Call("analytics.utils.LogEventWithProperty", {kSafePopupsOperate, "operate_type", "0"})}},
      {"a press after the page has gone does nothing", {R"({"do":"close_page"})"}, 2, {}},
  };
  // The alert must be shown before its button can be pressed, so the press comes after the wait.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> lines = {kActivate, kOpenPage, Scan(link), kWait};
    lines.insert(lines.end(), c.before_press.begin(), c.before_press.end());
    // The button step is added last, after any close_page step.
    lines.push_back(json{{"do", "alert_button"}, {"button", c.button}}.dump());
    const HostRun run = PlayOk(lines);
    std::vector<std::string> trace = shown;
    trace.insert(trace.end(), c.after.begin(), c.after.end());
    ExpectTrace(run, trace);
  }
}

TEST_F(QrlensE2eTest, ScanWhilePendingIsRefusedAndAnAlbumScanSaysSo) {
  // The service delays this link's answer by 1500 ms, so the second scan arrives while the first
  // is pending.
  const std::string slow = "https://slow.example/first";
  // The pending scan comes from the album, so loading carries the album flag and the photo-scan
  // result is reported; the camera scan is refused.
  const HostRun run = PlayOk({kActivate, kOpenPage, Scan(slow, 2), Scan("https://open-web.example/second", 1), kWait});
  ExpectTrace(run, {kIconShown, Loading(true, true), Request(0), Loading(false, true),
                    Navigate("page", "parlane://page/webview", "navgitaion_none", 3, {{"url", slow}}),
                    Result(kPhotoScanResult, "1"), AppModel(1000027, 1, Success(slow, 0, 1))});
  // The refusal is logged at level 4, after the first link's request.
  ExpectLog(run, {{6, "scan_qrcode::VerifyQrcodeRequest::InitData", "verify qrcode : qrcode=" + slow},
                  {4, "scan_qrcode::ScanQrcodeViewModel::HandleVerifyQrcode", "verify duplicate"}});
  // The refused link never reaches a request.
  EXPECT_EQ(Count(run.log, "verify qrcode : qrcode=https://open-web.example/second"), 0);
  // The "] " prefix counts only lines whose text begins here, after the function's bracket.
  EXPECT_EQ(Count(run.log, "] verify qrcode : qrcode="), 2);  // the first link's request and its answer
}

TEST_F(QrlensE2eTest, ApplicationRequestsAreAnsweredBackToIt) {
  const std::string link = "https://open-home.example/from-app";
  // Two verifications asked for by the application, each with its own subscriber token, which must
  // come back in its answer.
  const HostRun run = PlayOk({kActivate, json{{"do", "host_verify"}, {"url", link}, {"subscriber_token", 77}}.dump(),
                              json{{"do", "host_verify"}, {"url", "https://blocked.example/app"}, {"subscriber_token", 78}}.dump(),
                              kWait});
  // The two answers may come in either order; nothing shows on any page.
  ASSERT_EQ(run.trace.size(), 5u) << TraceText(run.trace);
  EXPECT_EQ(run.trace[0], json::parse(kIconShown));
  int successes = 0;
  int failures = 0;
  for (std::size_t i = 1; i < run.trace.size(); ++i) {
    const json& e = run.trace[i];
    // Request events are skipped; among the others exactly one success for token 77 and one
    // failure for token 78 must appear, in any order.
    if (e["ev"] == "request") continue;
    if (Matches(json::parse(AppModel(1000027, 1, Success(link, 0, 2, "", 77))), e)) ++successes;
    if (Matches(json::parse(AppModel(1000027, 2, Failure(10023, "link blocked by policy", 78))), e)) ++failures;
  }
  EXPECT_EQ(successes, 1) << TraceText(run.trace);
  EXPECT_EQ(failures, 1) << TraceText(run.trace);
}

// ---------------------------------------------------------------------------
// Analytics of the page's actions.

TEST_F(QrlensE2eTest, PageActionsAreReported) {
  // Each page action becomes an analytics call: payload members become properties, and a
  // statistics_report_id becomes its own event.
  const HostRun run = PlayOk({
      kActivate,
      kOpenPage,
      R"({"do":"action","vm":"page","id":756496,"payload":{"ScanQrcodeReportEnterPageFields_kIntegerIsAuthorize":1}})",
      R"({"do":"action","vm":"page","id":936325,"payload":{"ScanQrcodeReportClickAlbumFields_kIntegerIsAuthorize":0}})",
      R"({"do":"action","vm":"page","id":818601,"payload":1})",
      R"({"do":"action","vm":"page","id":1092206})",
      R"({"do":"action","vm":"page","id":718656})",
      R"({"do":"action","vm":"page","id":872129,"payload":{"ScanQrcodeReportMediaAccessibleFields_kIntegerPopupsType":1,"ScanQrcodeReportMediaAccessibleFields_kIntegerAuthorizedType":2,"ScanQrcodeReportMediaAccessibleFields_kIntegerOperateType":3}})",
      R"({"do":"action","vm":"page","id":111762})",
      R"({"do":"action","vm":"page","id":4242,"payload":{"statistics_report_id":"scan_page_custom"}})",
      R"({"do":"action","vm":"page","id":718656,"payload":{"statistics_report_id":"scan_page_back"}})",
  });
  // Action 718656 with a report id gives the report id's event first and then its usual back-click
  // event, which is why the back click appears twice.
  ExpectTrace(
      run,
      {kIconShown,
       Call("analytics.utils.LogEventWithProperty", {"mainpage_null_null_scanqrcode_null_null_click", "is_authorize", "1"}),
       Call("analytics.utils.LogEventWithProperty",
            {"mainpage_scanqrcodepage_null_photoscan_null_null_click", "is_authorize", "0"}),
       Call("analytics.utils.LogEventWithProperty", {"mainpage_scanqrcodepage_null_flash_null_null_click", "result", "1"}),
       Call("analytics.utils.LogEvent", {"mainpage_scanqrcodepage_null_flash_null_show_null"}),
       Call("analytics.utils.LogEvent", {"mainpage_scanqrcodepage_null_back_null_null_click"}),
       Call("analytics.utils.LogEventWithProperties",
            {"mainpage_scanqrcodepage_null_authorizationpopups_null_null_operate",
             {{"popups_type", "1"}, {"authorized_type", "2"}, {"operate_type", "3"}}}),
       Result(kPhotoScanResult, "0"),
       Call("analytics.utils.LogEvent", {"scan_page_custom"}),
       Call("analytics.utils.LogEvent", {"scan_page_back"}),
       Call("analytics.utils.LogEvent", {"mainpage_scanqrcodepage_null_back_null_null_click"})});
}

// ---------------------------------------------------------------------------
// The host itself.

TEST_F(QrlensE2eTest, LogLinesHaveTheBaseLibrarysFormat) {
  // "YYYY-MM-DD HH:MM:SS.mmm [tid=N][L6][FILE:LINE][FUNCTION] TEXT", as ferrule's.
  const HostRun run = PlayOk({kActivate});
  const std::string tail = "][scan_qrcode::ScanQrcodeIconViewModel::ShowScanQRCodeEntranceIfNeed] show = true\n";
  const std::size_t end = run.log.find(tail);
  ASSERT_NE(end, std::string::npos) << run.log;
  // The head runs from the start of that line up to just before "][FUNCTION]", leaving "date time
  // [tid=N][L6][FILE:LINE".
  const std::size_t newline = run.log.rfind('\n', end);
  const std::string head = run.log.substr(newline == std::string::npos ? 0 : newline + 1,
                                          end - (newline == std::string::npos ? 0 : newline + 1));
  // Year, month, day, hour, minute, second and milliseconds, in the order the format reads them.
  int date[7] = {};
  unsigned tid = 0;
  int consumed = 0;
  // %n is not counted in sscanf's return, so 8 means the seven date fields and the thread id were
  // all read.
  ASSERT_EQ(std::sscanf(head.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%3d [tid=%u][L6][%n", &date[0], &date[1], &date[2],
                        &date[3], &date[4], &date[5], &date[6], &tid, &consumed),
            8)
      << head;
  // consumed stays 0 if the text after the thread id isn't "][L6][" even though all 8 values were
  // read, so this check catches that case.
  ASSERT_GT(consumed, 0) << head;
  // What is left is "FILE:LINE".
  const std::string place = head.substr(static_cast<std::size_t>(consumed));
  const std::string file = "/scan_qrcode_icon_view_model.cc:";
  // rfind uses the last occurrence, so a directory with the same name earlier in the path cannot
  // be taken for it.
  const std::size_t at = place.rfind(file);
  ASSERT_NE(at, std::string::npos) << head;
  // A leading "/" means the host logs an absolute source path.
  EXPECT_EQ(place[0], '/') << "the full source path: " << head;
  const std::string line = place.substr(at + file.size());
  EXPECT_FALSE(line.empty());
  // Everything after the colon must be digits, with no trailing text.
  EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << head;
}

TEST_F(QrlensE2eTest, BadScenariosAndModulesStopWithStatus2) {
  const HostRun bad_line = Play({kActivate, "# fine", R"({"do":"tap","payload":[1]})"});
  EXPECT_EQ(bad_line.program.exit_code, 2);
  EXPECT_NE(bad_line.program.output.find("line 3: \"payload\" must be"), std::string::npos) << bad_line.program.output;
  // The steps before the bad line were not played either, so nothing was written to the trace.
  EXPECT_TRUE(bad_line.trace.empty()) << "nothing is played before every line is checked";

  // Refused before anything walks it (which would take the host's stack).
  const HostRun deep = Play({kActivate, R"({"do":"tap","payload":)" + std::string(100000, '[') +
                                            std::string(100000, ']') + "}"});
  EXPECT_EQ(deep.program.exit_code, 2);
  EXPECT_NE(deep.program.output.find("line 2: nested deeper than 256 levels"), std::string::npos)
      << deep.program.output;
  EXPECT_TRUE(deep.trace.empty());

  // An unknown step is refused with its line number and name.
  const HostRun unknown = Play({R"({"do":"jump"})"});
  EXPECT_EQ(unknown.program.exit_code, 2);
  EXPECT_NE(unknown.program.output.find("line 1: unknown \"do\": jump"), std::string::npos) << unknown.program.output;

  // These options are built by hand rather than through Play, because these runs pass --module and
  // use neither the scenario numbering nor the fixture's environment.
  parlane_test::ProgramOptions options;
  ASSERT_TRUE(parlane_test::WriteFile(tmp_.File("ok.jsonl"), std::string(kActivate) + "\n"));
  options.output_file = tmp_.File("module-output.txt");
  options.timeout = std::chrono::seconds(60);
  const std::string host = std::string(PARLANE_BIN_DIR) + "/qrlens_host";
  options.argv = {host, tmp_.File("ok.jsonl"), "--module", tmp_.File("missing.so"), "--log-dir", tmp_.File("log-m")};
  // Loading a file that doesn't exist stops with status 2 and the loader's error text.
  parlane_test::ProgramRun missing = parlane_test::RunProgram(options);
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.output.find("missing.so: cannot open shared object file"), std::string::npos) << missing.output;

  // A library that loads but does not export the module's functions.
  options.argv = {host, tmp_.File("ok.jsonl"), "--module", std::string(PARLANE_BIN_DIR) + "/libparlane_sdk.so",
                  "--log-dir", tmp_.File("log-m")};
  // The library loads but has no Activate symbol, and that too stops with status 2.
  parlane_test::ProgramRun no_export = parlane_test::RunProgram(options);
  EXPECT_EQ(no_export.exit_code, 2);
  EXPECT_NE(no_export.output.find("undefined symbol: Activate"), std::string::npos) << no_export.output;
}

// A well-formed step that the host cannot carry out stops it with status 1 and a message naming
// the line and the step.
TEST_F(QrlensE2eTest, StepsThatCannotBePlayedStopWithStatus1) {
  const struct {
    std::vector<std::string> lines;
    const char* message;
  } cases[] = {
      {{R"({"do":"tap"})"}, "line 1 (tap): there is no icon"},
      {{kActivate, R"({"do":"scan","text":"x","from":1})"}, "line 2 (scan): the scanning page is not open"},
      {{kActivate, R"({"do":"alert_button","button":2})"}, "line 2 (alert_button): no alert was shown"},
  };
  for (const auto& c : cases) {
    // Play rather than PlayOk, since these runs are meant to fail.
    const HostRun run = Play(c.lines);
    EXPECT_EQ(run.program.exit_code, 1) << run.program.output;
    EXPECT_NE(run.program.output.find(c.message), std::string::npos) << run.program.output;
  }
}

}  // namespace
