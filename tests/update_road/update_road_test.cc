// The whole update road: the built ferrule runs as a separate process against
// the local update service, with its application data in a temporary folder,
// scripted clicks and a trace of every window operation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "parlane_test/ferrule_run.h"
#include "parlane_test/loopback.h"
#include "parlane_test/temp_dir.h"
#include "parlane_test/test_certificates.h"
#include "parlane_test/url.h"
#include "test_collector.h"
#include "update_service.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Host name the test certificates are made for; ferrule is given it as its update host, and every
// offered package URL names it, so check and download both reach the local service.
constexpr char kHost[] = FERRULE_UPDATE_HOST;
// The default argument of RunFerrule: the meeting application's version, which must come back as
// the last installer argument.
constexpr char kVersion[] = "3.20.0";
// What the recorded installer must receive after its own path, in this order; the last item
// repeats kVersion, so changing one means changing both.
const std::vector<std::string> kInstallerArgs = {"/install_scene=1", "/InstallType=0", "/SourceType=helper",
                                                 "/AppVersion=3.20.0"};

// The package the service offers: a script that records how it was started
// (its own path, then each argument), padded so that the download takes a
// few progress reports.
std::string Installer(std::size_t padding) {
  // The script writes to a .tmp file and then renames it, so a waiter that polls for a non-empty
  // file never reads a half-written list; the target comes from ROAD_INSTALLER_ARGS, which
  // RunFerrule sets for each run.
  std::string script =
      "#!/bin/sh\n"
      "# demonstration installer: records how it was started\n"
      "out=\"$ROAD_INSTALLER_ARGS\"\n"
      "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"
      "exit 0\n";
  // Each padding line is 63 '#' plus a newline, 64 bytes, and the loop steps by 64, so the padding
  // is rounded up to whole lines: 100 gives i = 0 and 64, that is 128 bytes. They sit after exit
  // 0, so the shell never reaches them.
  for (std::size_t i = 0; i < padding; i += 64) script += std::string(63, '#') + "\n";
  return script;
}

// One event as the collector received it, already tied to the run that produced it.
struct Event {
  std::string code;
  // params with every key of kSdkKeys removed, so comparisons see only what the facade call itself
  // passed.
  std::map<std::string, std::string> props;   // the event's own properties
  std::map<std::string, std::string> params;  // all that the collector received
};

// What the reporting SDK adds to every event: the common parameters and its
// own keys.
const char* const kSdkKeys[] = {"source", "app_uid", "app_main_version", "outlook_plugin_version", "parlane_platform",
                                "os_ver", "branch", "language", "is_overseas", "plugin_uid", "account_type",
                                "event_code", "seq", "log_version", "report_count", "A3", "log_id", "event_time"};

// One expected log line for ExpectLogInOrder: level is matched as "[L<level>]" before the
// function, text as the start of the line's text.
struct LogLine {
  int level;
  std::string function;
  std::string text;
};

// Everything one run left behind: the process result, the window trace, the text of its own log
// files, and its events sorted by the SDK's seq.
struct FerruleRun {
  parlane_test::ProgramRun program;
  std::vector<std::string> trace;
  std::string log;
  std::vector<Event> events;

  // Whole-line match; use TracedPrefix when only the start of a line is fixed.
  bool Traced(const std::string& line) const {
    for (const auto& t : trace) {
      if (t == line) return true;
    }
    return false;
  }
  // compare(0, n, prefix) on a line shorter than the prefix compares unequal, so short lines are
  // skipped without an out-of-range read.
  bool TracedPrefix(const std::string& prefix) const {
    for (const auto& t : trace) {
      if (t.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  // Keeps the seq order of events, so [0] is the earliest event with that code.
  std::vector<Event> EventsOf(const std::string& code) const {
    std::vector<Event> found;
    for (const auto& e : events) {
      if (e.code == code) found.push_back(e);
    }
    return found;
  }
  // Each line appears in the log, in this order, with its level and the
  // function it names; the text may be the start of the line's text.
  void ExpectLogInOrder(const std::vector<LogLine>& lines) const {
    // Search start in the log text; it moves past each match, so every expected line must appear
    // after the one before it.
    std::size_t at = 0;
    for (const auto& line : lines) {
      // The function name is matched right after a closing bracket and followed by one space, so
      // "Start" cannot match inside "HelperUpdateManager::Start"; because find matches a
      // substring, text may be only the beginning of the logged text.
      const std::string wanted = "][" + line.function + "] " + line.text;
      const std::size_t found = log.find(wanted, at);
      ASSERT_NE(found, std::string::npos) << "missing, or out of order: \"" << wanted << "\"";
      // Start of the line holding the match: one past the previous newline, or 0 when the match is
      // on the log's first line (rfind gives npos).
      const std::size_t begin = log.rfind('\n', found);
      // The part of that line in front of the matched function, where the level tag must sit; this
      // keeps a tag on another line from satisfying the check.
      const std::string head = log.substr(begin == std::string::npos ? 0 : begin + 1, found - (begin == std::string::npos ? 0 : begin + 1));
      EXPECT_NE(head.find("[L" + std::to_string(line.level) + "]"), std::string::npos)
          << "\"" << line.text << "\" logged as: " << head;
      // Continue after this match, not after its line, so two expected texts may come from
      // neighbouring lines but never from the same place twice.
      at = found + wanted.size();
    }
  }
};

// Every case gets a fresh temporary folder, a running update service and a running event
// collector; derived fixtures change fields such as port_, cafile_, extra_env_ or program_ before
// calling RunFerrule, which reads them.
class UpdateRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder ferrule is given as its application data; packages, logs and the SDK's files of
    // every run land under it.
    appdata_ = tmp_.File("appdata");
    fs::create_directories(appdata_);
    fs::create_directories(tmp_.File("trusted"));
    fs::create_directories(tmp_.File("untrusted"));
    std::string error;
    // Two certificate sets for the same host, made in separate folders; the service presents the
    // first set's server certificate, and only the second set's CA file is ever swapped in, by the
    // untrusted-CA case.
    ASSERT_TRUE(parlane_test::MakeTestCertificates(tmp_.File("trusted"), {kHost}, &trusted_, &error)) << error;
    ASSERT_TRUE(parlane_test::MakeTestCertificates(tmp_.File("untrusted"), {kHost}, &untrusted_, &error)) << error;
    // The service serves HTTPS with the trusted server certificate and key; Start fails the case
    // at once if it cannot listen.
    service_ = std::make_unique<update_service::UpdateService>(trusted_.server_cert, trusted_.server_key);
    ASSERT_TRUE(service_->Start(&error)) << error;
    // Copied into fields so that a case can point ferrule at another CA file or another port
    // without touching the service itself.
    cafile_ = trusted_.ca_cert;
    port_ = service_->port();
    collector_ = std::make_unique<tally_tools::TestCollector>();
    // Started with 0; RunFerrule passes ferrule the address from endpoint() rather than a fixed
    // one.
    ASSERT_TRUE(collector_->Start(0, &error)) << error;
  }
  void TearDown() override {
    // Both are stopped here in each case, also after a failed assertion, so no listener outlives
    // its case.
    collector_->Stop();
    service_->Stop();
  }

  // The folder ferrule derives from APPDATA for downloaded packages; each package is named by its
  // md5 text plus ".exe".
  std::string PackageDir() const { return appdata_ + "/Varlen/Parlane/OutlookAddin/Update"; }
  std::string InstallerArgsFile() const { return tmp_.File("installer-args.txt"); }

  // Offers `bytes` as the installer, with the md5 text in lower case.
  std::string Offer(const std::string& bytes) {
    // AddPackage returns the md5 text the service will announce for these bytes, in lower case.
    const std::string md5 = service_->AddPackage("addin-setup.exe", bytes);
    // The offer names the package on the same host, so the download goes to this service too; its
    // target version, 5.6.7, is what the check and download events carry.
    service_->SetCheckAnswer(update_service::CheckAnswer::Offer(
        std::string("https://") + kHost + update_service::kPackagePrefix + "addin-setup.exe", md5, "5.6.7"));
    return md5;
  }

  // Runs ferrule to its end; its events are those the collector received
  // from this run, as many as the facade logged, in the order of reporting.
  FerruleRun RunFerrule(const std::string& kv_script, const std::vector<std::string>& args = {kVersion}) {
    // runs_ grows before use, so the first run writes trace-1.txt and later runs in one case never
    // overwrite an earlier trace.
    const std::string trace = tmp_.File("trace-" + std::to_string(++runs_) + ".txt");
    parlane_test::FerruleOptions options;
    options.program = program_;
    options.args = args;
    options.appdata = appdata_;
    options.update_host = kHost;
    options.update_port = port_;
    options.ca_file = cafile_;
    // Clicks as "Window:button" items separated by commas, taken in order; an empty script clicks
    // nothing.
    options.kv_script = kv_script;
    options.kv_trace = trace;
    options.collector = collector_->endpoint();
    // extra_env_ goes in first and ROAD_INSTALLER_ARGS after it, so the recorder's file name is
    // always the fixture's own.
    options.env = extra_env_;
    options.env["ROAD_INSTALLER_ARGS"] = InstallerArgsFile();
    options.output_file = tmp_.File("output-" + std::to_string(runs_) + ".txt");
    // Milliseconds since the epoch by the wall clock, the same scale as the event_time the
    // collector reports, so the two can be compared directly.
    const auto ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
    // started and ended bracket the run: an event whose event_time falls between them belongs to
    // this run, which lets one collector serve several runs in a case.
    const long long started = ms();
    FerruleRun run;
    run.program = parlane_test::RunFerrule(options);
    const long long ended = ms();
    // Read after the process has ended, so the trace is complete.
    run.trace = parlane_test::ReadLines(trace);

    // Each run writes a log file of its own; read it and move it away.
    const fs::path logs = appdata_ + "/Varlen/Parlane/Global/Logs";
    // With an error code, a missing log folder ends the loop quietly and the run simply has no log
    // text.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) {
      // Only files whose names start with "ferrule"; the SDK's own files in the same folder are
      // left alone.
      if (entry.path().filename().string().rfind("ferrule", 0) != 0) continue;
      run.log += parlane_test::ReadFile(entry.path().string());
      // Moving each log away after reading it means the next run of the same case finds only its
      // own file; the copy keeps its name behind a "run<N>-" prefix.
      fs::rename(entry.path(), tmp_.File("run" + std::to_string(runs_) + "-" + entry.path().filename().string()), ec);
    }
    // The facade writes one "EventReport: " line per event, so this count is how many events the
    // collector should receive from the run.
    std::size_t reported = 0;
    // Searching again from at + 1 finds the next occurrence and counts each one once.
    for (std::size_t at = run.log.find("] EventReport: "); at != std::string::npos;
         at = run.log.find("] EventReport: ", at + 1)) {
      ++reported;
    }
    // Picks out this run's events by their event_time; recomputed on each call because events keep
    // arriving while WaitUntil polls.
    const auto of_this_run = [&] {
      std::vector<tally_tools::CollectedEvent> events;
      for (const auto& e : collector_->Events()) {
        const long long at = std::stoll(e.event.params.at("event_time"));
        if (at >= started && at <= ended) events.push_back(e);
      }
      return events;
    };
    // Waits until at least as many events as were logged have arrived; a shortfall is only
    // reported, and the run is still returned with what came.
    EXPECT_TRUE(collector_->WaitUntil([&] { return of_this_run().size() >= reported; }, 10000))
        << of_this_run().size() << " of " << reported << " events arrived";
    auto collected = of_this_run();
    // Sorts by seq as a number, so "10" comes after "9"; stable_sort keeps equal seq values in
    // their arrival order.
    std::stable_sort(collected.begin(), collected.end(), [](const auto& a, const auto& b) {
      return std::stoull(a.event.params.at("seq")) < std::stoull(b.event.params.at("seq"));
    });
    for (const auto& c : collected) {
      Event event;
      event.code = c.event.event_code;
      event.params = c.event.params;
      // props starts as a copy of every parameter and then loses the SDK's keys, leaving only the
      // event's own properties.
      event.props = c.event.params;
      for (const char* key : kSdkKeys) event.props.erase(key);
      run.events.push_back(event);
    }
    return run;
  }

  // Progress lines: each has the package size as maximum, positions rise to it
  // and at least one lies strictly between 0 and the size.
  static void ExpectRealProgress(const FerruleRun& run, std::size_t size) {
    // Trace lines look like "progress UpdateProgressWnd/updateProgress <position>/<maximum>".
    const std::string prefix = "progress UpdateProgressWnd/updateProgress ";
    std::vector<long long> positions;
    for (const auto& line : run.trace) {
      if (line.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string values = line.substr(prefix.size());
      const std::size_t slash = values.find('/');
      const long long max = std::stoll(values.substr(slash + 1));
      // A maximum of 0 means the bar's range was not set yet, so that line neither counts nor is
      // checked.
      if (max == 0) continue;  // range not set yet
      EXPECT_EQ(max, static_cast<long long>(size)) << line;
      positions.push_back(std::stoll(values.substr(0, slash)));
    }
    ASSERT_FALSE(positions.empty());
    // Positions never go back: each is at least the one before it.
    for (std::size_t i = 1; i < positions.size(); ++i) EXPECT_LE(positions[i - 1], positions[i]);
    // The last report shows the whole package; with a size of 3 MiB plus script, the final line
    // must read that size over that size.
    EXPECT_EQ(positions.back(), static_cast<long long>(size));
    bool between = false;
    // At least one report lies strictly between 0 and the size; a bar that only jumped from empty
    // to full would fail here.
    for (long long p : positions) between = between || (p > 0 && p < static_cast<long long>(size));
    EXPECT_TRUE(between) << "no report while the bytes were arriving";
  }

  void ExpectInstallerStartedWith(const std::string& package_path) {
    // The installer runs as its own process, possibly after ferrule has exited, so its record is
    // awaited for up to 20 seconds.
    ASSERT_TRUE(parlane_test::WaitForFile(InstallerArgsFile(), std::chrono::seconds(20))) << "the installer never ran";
    std::vector<std::string> lines = parlane_test::ReadLines(InstallerArgsFile());
    ASSERT_FALSE(lines.empty());
    // lines[0] is the path the script was started by; weakly_canonical on both sides makes
    // different spellings of the same file compare equal.
    EXPECT_EQ(fs::weakly_canonical(lines[0]), fs::weakly_canonical(package_path));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), kInstallerArgs);
    // Removing the record makes the next wait in the same case see only the next installer start.
    fs::remove(InstallerArgsFile());
  }

  parlane_test::TempDir tmp_;
  std::string appdata_;
  parlane_test::TestCertificates trusted_;
  parlane_test::TestCertificates untrusted_;
  std::unique_ptr<update_service::UpdateService> service_;
  std::unique_ptr<tally_tools::TestCollector> collector_;
  std::string cafile_;
  // Stays 0 until SetUp has started the service and read its port.
  std::uint16_t port_ = 0;
  int runs_ = 0;
  // The built program; CopiedProgramTest points this at a copy with other layout files.
  std::string program_ = std::string(PARLANE_BIN_DIR) + "/ferrule";
  // Extra environment for every later run of the case, for example a lowered time-out or download
  // bound.
  std::map<std::string, std::string> extra_env_;  // for every run
};

// No offer: the already-new window is shown and closed by its button, and neither the progress
// window nor the check error window appears.
TEST_F(UpdateRoadTest, NothingNewShowsAlreadyNewUntilISee) {
  service_->SetCheckAnswer(update_service::CheckAnswer::NothingNew());
  FerruleRun run = RunFerrule("UpdateAlreadyNew:iSeeBtn");

  // The expected version text is read from the shipped layout, so the check follows the layout
  // file; it must not be empty, or the text line would be checked against nothing.
  pugi::xml_document layout;
  ASSERT_TRUE(layout.load_file((std::string(PARLANE_BIN_DIR) + "/res/UpdateNotifyWnd.xml").c_str()));
  const std::string update_version =
      layout.select_node("//window[@name='UpdateAlreadyNew']//*[@name='updateVersion']").node().text().get();
  ASSERT_FALSE(update_version.empty());
  EXPECT_TRUE(run.Traced("text UpdateAlreadyNew/alreadyNew " + update_version));
  EXPECT_TRUE(run.Traced("image UpdateAlreadyNew/GuideImage platformres:app\\logo\\logo_vertical_35.png"));
  EXPECT_TRUE(run.Traced("show UpdateAlreadyNew"));
  EXPECT_TRUE(run.Traced("click UpdateAlreadyNew/iSeeBtn"));
  EXPECT_TRUE(run.Traced("close UpdateAlreadyNew"));
  EXPECT_FALSE(run.TracedPrefix("show CheckUpdateError"));
  // No progress window was even created, not merely not shown.
  EXPECT_FALSE(run.TracedPrefix("create platformxtml:UpdateNotifyWnd.xml|UpdateProgressWnd"));

  // The query went out in the new-install form, exactly as the client builds it.
  const auto requests = service_->CheckRequests();
  // Exactly one check request went out; a retry or a second query would fail this.
  ASSERT_EQ(requests.size(), 1u);
  const std::string prefix = std::string(update_service::kNewInstallPath) + "?nonce=";
  ASSERT_EQ(requests[0].compare(0, prefix.size(), prefix), 0) << requests[0];
  // The nonce lies between "?nonce=" and the first '&' and must be 16 characters long.
  const std::string nonce = requests[0].substr(prefix.size(), requests[0].find('&') - prefix.size());
  EXPECT_EQ(nonce.size(), 16u);
  // Everything after "&q=" is URL-decoded and parsed, and compared as JSON, so spacing and key
  // order in the request do not matter.
  const std::string q = requests[0].substr(requests[0].find("&q=") + 3);
  const auto query = nlohmann::json::parse(parlane_test::UrlDecode(q));
  EXPECT_EQ(query, nlohmann::json::parse(R"([{"package-type":"outlook","channel":"0300000000","platform":"windows",
                                              "decorators":null}])"));

  const auto result = run.EventsOf("outlookplugin_checkupdate_result");
  ASSERT_EQ(result.size(), 1u);
  // error_code 1 marks "nothing new"; an offer gives 0 and the failure cases give other codes.
  EXPECT_EQ(result[0].props.at("error_code"), "1");
  EXPECT_EQ(result[0].props.at("target_version"), "");
  // The reported URL is the scheme, the host and exactly the request the service received.
  EXPECT_EQ(result[0].props.at("http_url"), std::string("https://") + kHost + requests[0]);
  // body_str is the answer's body unchanged.
  EXPECT_EQ(result[0].props.at("body_str"), update_service::CheckAnswer::NothingNew().body);
  // The steps of a check that found nothing new, in the order ferrule logs them; texts may be the
  // start of longer lines.
  run.ExpectLogInOrder({
      {6, "CAppModule::SetCheckUpdateDelegateAndDataReport", "set addin check update request parameters."},
      {6, "CAppModule::SetCheckUpdateDelegateAndDataReport", "start addin check update event data report."},
      {6, "AddinUpdateChecker::Core::Start", "assemble the cgi request and send to the web interface."},
      {6, "AddinUpdateChecker::Core::SetNewInstallUrlParamater", "start to request plugin info for new install: https://"},
      {6, "AddinUpdateChecker::Core::OnComplete", "receive http response data from remote server."},
      {6, "AddinUpdateChecker::Core::ParseResponseBody", "parse and get response cgi body."},
      {6, "CAppModule::OnCheckResult", "check update finish event data report."},
      {6, "CAppModule::OnCheckResult::<lambda()>", "check not need to be updated."},
  });
  // Events are sorted by seq, so the check-start event comes before every other event of the run.
  EXPECT_THAT(run.events.front().code, "outlookplugin_checkupdate_start");
  EXPECT_EQ(run.events.front().props,
            (std::map<std::string, std::string>{{"install_scene", "4"}, {"install_type", "1"}, {"target_version", ""}}));
}

// Ways a check can fail; Arrange turns each one into a change of the service's answer or of the
// fixture's fields.
enum class Failure {
  kServiceError,
  kNotJson,
  kHttp500,
  kNoServer,
  kUntrustedCa,
  kUnsafePackageName,
  kEndless,
  kTooDeep,
  kNulTailed,
  kTrickled,
};

struct CheckFailure {
  const char* name;
  Failure failure;
  const char* button;
  // Also the expected error_code of the check-result event.
  std::string error_code;  // empty: whatever failure code the connection gave
};
// gtest prints the case's name instead of the struct's bytes in failure messages.
void PrintTo(const CheckFailure& c, std::ostream* os) { *os << c.name; }

// Each row pairs a failure with the button that ends the error window and the error_code expected
// for it.
const CheckFailure kCheckFailures[] = {
    {"service error code", Failure::kServiceError, "confirmBtn", "4"},
    {"body not JSON", Failure::kNotJson, "closeBtn", "5"},
    {"HTTP 500", Failure::kHttp500, "confirmBtn", "500"},
    {"no server listening", Failure::kNoServer, "closeBtn", ""},
    {"certificate from an untrusted CA", Failure::kUntrustedCa, "confirmBtn", ""},
    {"package name that leaves the update folder", Failure::kUnsafePackageName, "closeBtn", "-3"},
    // The client keeps 1 MiB of an answer at most: "maximum file size exceeded".
    {"answer that never ends", Failure::kEndless, "confirmBtn", "63"},
    // Nested past what the base library's parser takes: not JSON to it.
    {"answer nested too deep", Failure::kTooDeep, "closeBtn", "5"},
    // A whole answer of nothing new, then a NUL and more: not JSON either.
    {"answer with more after a NUL", Failure::kNulTailed, "confirmBtn", "5"},
    // A byte at a time, never a stall, cut off by the total time-out:
    // libcurl's "timeout was reached".
    {"answer trickled past the total time-out", Failure::kTrickled, "closeBtn", "28"},
};

class CheckFailureTest : public UpdateRoadTest, public ::testing::WithParamInterface<CheckFailure> {
 protected:
  // Must run before RunFerrule: some cases change port_, cafile_ or extra_env_, which only the
  // next run reads.
  void Arrange(Failure failure) {
    switch (failure) {
      case Failure::kServiceError:
        service_->SetCheckAnswer(update_service::CheckAnswer::ServiceError(3));
        break;
      case Failure::kNotJson:
        service_->SetCheckAnswer(update_service::CheckAnswer::NotJson());
        break;
      case Failure::kHttp500:
        service_->SetCheckAnswer(update_service::CheckAnswer::HttpError(500));
        break;
      case Failure::kNoServer:
        // ferrule is sent to a loopback port where nothing listens, while the service keeps its
        // own port.
        port_ = parlane_test::UnusedLoopbackPort();
        break;
      case Failure::kUntrustedCa:
        // ferrule checks the service's certificate against the other set's CA file, so the TLS
        // connection fails before any answer arrives.
        cafile_ = untrusted_.ca_cert;
        break;
      case Failure::kUnsafePackageName:
        // The offered md5 text holds "..\\" steps; since the package path is the md5 plus ".exe"
        // under the update folder, it would lead out of that folder, and the expected code is -3.
        service_->SetCheckAnswer(update_service::CheckAnswer::Offer(
            std::string("https://") + kHost + update_service::kPackagePrefix + "x.exe", "..\\..\\..\\evil", "5.6.7"));
        break;
      case Failure::kEndless:
        service_->SetCheckAnswer(update_service::CheckAnswer::Endless());
        break;
      case Failure::kTooDeep:
        // 100000 opening brackets, then as many closing ones: well-formed JSON nested 100000 deep.
        service_->SetCheckAnswer(
            {200, R"({"code":0,"info-list":)" + std::string(100000, '[') + std::string(100000, ']') + "}"});
        break;
      case Failure::kNulTailed:
        // A complete nothing-new answer followed by a NUL byte and a second object.
        service_->SetCheckAnswer({200, update_service::CheckAnswer::NothingNew().body + '\0' + R"({"code":3})"});
        break;
      case Failure::kTrickled:
        // Besides the trickled answer, this run gets a lowered total time-out through extra_env_,
        // so the transfer is cut off well before the case's own time-out.
        service_->SetCheckAnswer(update_service::CheckAnswer::Trickled(400));
        extra_env_["PARLANE_NET_TOTAL_TIMEOUT"] = "2";
        break;
    }
  }
};

TEST_P(CheckFailureTest, FailedCheckShowsCheckUpdateErrorUntilAButtonEndsIt) {
  const CheckFailure& c = GetParam();
  Arrange(c.failure);
  // The script clicks only the row's button in the check error window.
  FerruleRun run = RunFerrule(std::string("CheckUpdateError:") + c.button);

  EXPECT_TRUE(run.Traced("show CheckUpdateError"));
  EXPECT_TRUE(run.Traced(std::string("click CheckUpdateError/") + c.button));
  EXPECT_TRUE(run.Traced("close CheckUpdateError"));
  EXPECT_FALSE(run.TracedPrefix("show UpdateAlreadyNew"));
  EXPECT_FALSE(run.TracedPrefix("create platformxtml:UpdateNotifyWnd.xml|UpdateProgressWnd"));
  const auto result = run.EventsOf("outlookplugin_checkupdate_result");
  ASSERT_EQ(result.size(), 1u);
  const std::string code = result[0].props.at("error_code");
  // An empty expected code accepts any code the connection gave, as long as it is neither 0
  // (offer) nor 1 (nothing new).
  if (c.error_code.empty()) {
    EXPECT_NE(code, "0");
    EXPECT_NE(code, "1");
    EXPECT_FALSE(code.empty());
  } else {
    EXPECT_EQ(code, c.error_code);
  }
  EXPECT_EQ(result[0].props.at("target_version"), "");
  run.ExpectLogInOrder({{6, "CAppModule::OnCheckResult", "check update finish event data report."},
                        {6, "CAppModule::OnCheckResult::<lambda()>", "check for update failed."}});
  // Nothing was written anywhere for a download.
  EXPECT_FALSE(fs::exists(appdata_ + "/Varlen/Parlane/OutlookAddin"));
  // No download was started, so no download-start event was reported.
  EXPECT_TRUE(run.EventsOf("outlookplugin_download_start").empty());
}

// Test names keep only letters and digits of the row's name: "HTTP 500" becomes "HTTP500".
INSTANTIATE_TEST_SUITE_P(Endings, CheckFailureTest, ::testing::ValuesIn(kCheckFailures),
                         [](const ::testing::TestParamInfo<CheckFailure>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

TEST_F(UpdateRoadTest, OfferIsDownloadedWithProgressThenTheInstallerStarts) {
  // 3 << 20 is 3 MiB of padding, enough for several progress reports.
  const std::string bytes = Installer(3 << 20);
  const std::string md5 = Offer(bytes);
  // The package is sent throttled, so the transfer lasts long enough for reports between empty and
  // full.
  service_->SetPackageThrottle(256 * 1024, 40);
  FerruleRun run = RunFerrule("");

  // ferrule saves the package under the md5 text the offer named.
  const std::string package = PackageDir() + "/" + md5 + ".exe";
  EXPECT_EQ(parlane_test::ReadFile(package), bytes);
  ExpectInstallerStartedWith(package);
  // One download only; a second request would mean a retry or a repeated download.
  EXPECT_EQ(service_->PackageRequests("addin-setup.exe"), 1);

  EXPECT_TRUE(run.Traced("show UpdateProgressWnd"));
  EXPECT_TRUE(run.Traced("image UpdateProgressWnd/GuideImage platformres:app\\logo\\logo_vertical_35.png"));
  ExpectRealProgress(run, bytes.size());
  EXPECT_TRUE(run.Traced("hide UpdateProgressWnd"));
  EXPECT_FALSE(run.TracedPrefix("show OutlookHelperErrorWnd"));
  EXPECT_FALSE(run.TracedPrefix("show CheckUpdateError"));

  const auto check = run.EventsOf("outlookplugin_checkupdate_result");
  ASSERT_EQ(check.size(), 1u);
  // An offer counts as a check result with error_code 0 and the offered version.
  EXPECT_EQ(check[0].props.at("error_code"), "0");
  EXPECT_EQ(check[0].props.at("target_version"), "5.6.7");
  const auto start = run.EventsOf("outlookplugin_download_start");
  ASSERT_EQ(start.size(), 1u);
  // The start event carries exactly these properties; install_scene 1 differs from the check's 4.
  EXPECT_EQ(start[0].props, (std::map<std::string, std::string>{{"install_scene", "1"},
                                                                 {"install_type", "1"},
                                                                 {"target_version", "5.6.7"},
                                                                 {"update_type", "2"},
                                                                 {"is_remote_download", "1"}}));
  const auto result = run.EventsOf("outlookplugin_download_result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].props.at("error_code"), "0");
  // A successful download reports result 0 with the description "Downloaded".
  EXPECT_EQ(result[0].props.at("error_description"), "Downloaded");
  EXPECT_EQ(result[0].props.at("is_remote_download"), "1");

  // The whole road in log order: SDK start, check, answer, package path, download, result report,
  // then the installer start.
  run.ExpectLogInOrder({
      {6, "upgrade_helper::InitEventReport",
       "init data report info includeing app_key,local storage directory and so on. app_key: 1441F2QFQ9EG4LTS"},
      {6, "upgrade_helper::SetDefaultParams", "set data report default params including source,app_uid,and so on."},
      {6, "CAppModule::SetCheckUpdateDelegateAndDataReport", "set addin check update request parameters."},
      {6, "CAppModule::SetCheckUpdateDelegateAndDataReport", "start addin check update event data report."},
      {6, "upgrade_helper::EventReportWithProperties", "EventReport: outlookplugin_checkupdate_start,install_scene : 4"},
      {6, "AddinUpdateChecker::Core::Start", "assemble the cgi request and send to the web interface."},
      {6, "AddinUpdateChecker::Core::SetNewInstallUrlParamater", "start to request plugin info for new install: https://"},
      {6, "AddinUpdateChecker::Core::OnComplete", "receive http response data from remote server."},
      {6, "AddinUpdateChecker::Core::ParseResponseBody", "parse and get response cgi body."},
      {6, "CAppModule::OnCheckResult", "check update finish event data report."},
      {6, "upgrade_helper::EventReportWithProperties", "EventReport: outlookplugin_checkupdate_result,body_str : {"},
      {6, "CAppModule::OnCheckResult", "check needs to be updated."},
      {6, "CAppModule::GetInstallPath", "OutlookAddin download directory has been created: "},
      {6, "CAppModule::GetInstallPath", "the newest outlook plugin md5 is " + md5},
      {6, "CAppModule::OnCheckResult", "set download request parameters"},
      {6, "HelperUpdateManager::Start", "judge whether the corresponding exe already exists in the download path."},
      {6, "HelperUpdateManager::Start", "start download event data report."},
      {6, "upgrade_helper::EventReportWithProperties", "EventReport: outlookplugin_download_start,install_scene : 1"},
      {6, "HelperUpdateManager::Start", "start download the latest installation package from the remote server."},
      {6, "HelperUpdateManager::OnDownloadComplete",
       "the latest installation package has been downloaded to the specified path."},
      {6, "HelperUpdateManager::OnDownloadComplete", "* * download addin succ, path: "},
      {6, "HelperUpdateManager::EventResultReport", "download finish event data report."},
      {6, "upgrade_helper::EventReportWithProperties", "EventReport: outlookplugin_download_result,error_code : 0"},
      {6, "HelperUpdateManager::OnDownloadComplete", "start install outlook plugin event data report."},
      {6, "HelperUpdateManager::OnDownloadComplete", "execute the latest installation package from download path."},
  });
}

TEST_F(UpdateRoadTest, StalePackageIsReplacedAndAMatchingOneIsReusedWithoutDownload) {
  const std::string bytes = Installer(64 * 1024);
  const std::string md5 = Offer(bytes);
  const std::string package = PackageDir() + "/" + md5 + ".exe";
  // A file with other bytes is put at the exact path the offer's md5 leads to.
  fs::create_directories(PackageDir());
  ASSERT_TRUE(parlane_test::WriteFile(package, "an older download"));

  FerruleRun first = RunFerrule("");
  // The first run finds the file, sees that its md5 differs, removes it and downloads again.
  first.ExpectLogInOrder(
      {{6, "HelperUpdateManager::Start",
        "the corresponding exe already exists in the download path.judge whether the corresponding md5 is the same."},
       {6, "HelperUpdateManager::Start", "the corresponding md5 is not the same.remove the exe."},
       {6, "HelperUpdateManager::Start", "start download the latest installation package from the remote server."}});
  EXPECT_EQ(parlane_test::ReadFile(package), bytes);
  ExpectInstallerStartedWith(package);
  // One request so far: the stale file was not taken as the package.
  EXPECT_EQ(service_->PackageRequests("addin-setup.exe"), 1);

  // The service's md5 text is lower case, the computed digest upper case.
  ASSERT_EQ(md5.find_first_of("ABCDEF"), std::string::npos);
  // The second run finds the file it downloaded: it is reused although the announced md5 is lower
  // case and the computed digest upper case.
  FerruleRun second = RunFerrule("");
  ExpectInstallerStartedWith(package);
  // Still one request: the second run downloaded nothing.
  EXPECT_EQ(service_->PackageRequests("addin-setup.exe"), 1);
  EXPECT_FALSE(second.TracedPrefix("create platformxtml:UpdateNotifyWnd.xml|UpdateProgressWnd"));
  // No window was shown at all when the package is reused.
  EXPECT_FALSE(second.TracedPrefix("show"));
  second.ExpectLogInOrder({{6, "HelperUpdateManager::Start", "the corresponding md5 is the same.directly execute exe."},
                           {6, "upgrade_helper::EventReportWithProperties",
                            "EventReport: outlookplugin_download_start,install_scene : 1"},
                           {6, "HelperUpdateManager::EventResultReport", "download finish event data report."}});
  const auto start = second.EventsOf("outlookplugin_download_start");
  ASSERT_EQ(start.size(), 1u);
  // is_remote_download 0 marks a reused package, on both the start and the result event.
  EXPECT_EQ(start[0].props.at("is_remote_download"), "0");
  const auto result = second.EventsOf("outlookplugin_download_result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].props.at("error_code"), "0");
  EXPECT_EQ(result[0].props.at("error_description"), "Downloaded");
  EXPECT_EQ(result[0].props.at("is_remote_download"), "0");
}

TEST_F(UpdateRoadTest, WrongBytesShowTheErrorWindowAndRetrySucceedsOnceTheServiceIsFixed) {
  const std::string bytes = Installer(64 * 1024);
  const std::string md5 = Offer(bytes);
  // The service sends wrong bytes for the first download only, so the check fails once and the
  // retry gets the right bytes.
  service_->ServeWrongBytes(1);  // the first download only
  FerruleRun run = RunFerrule("OutlookHelperErrorWnd:retryBtn");

  const std::string package = PackageDir() + "/" + md5 + ".exe";
  ExpectInstallerStartedWith(package);
  EXPECT_EQ(parlane_test::ReadFile(package), bytes);
  // Two requests: the failed download and the retry.
  EXPECT_EQ(service_->PackageRequests("addin-setup.exe"), 2);
  // progress shown, error window over it, retry hides it and shows progress again
  std::vector<std::string> shows;
  // Only show, hide and click lines, which give the windows' order without the progress lines.
  for (const auto& line : run.trace) {
    if (line.rfind("show ", 0) == 0 || line.rfind("hide ", 0) == 0 || line.rfind("click ", 0) == 0) shows.push_back(line);
  }
  EXPECT_EQ(shows, (std::vector<std::string>{"show UpdateProgressWnd", "hide UpdateProgressWnd", "show OutlookHelperErrorWnd",
                                             "click OutlookHelperErrorWnd/retryBtn", "hide OutlookHelperErrorWnd",
                                             "show UpdateProgressWnd", "hide UpdateProgressWnd"}));
  // Result 5 (the check of the file failed) comes before the successful download.
  run.ExpectLogInOrder({{3, "HelperUpdateManager::OnDownloadComplete", "* download addin failed, result: 5"},
                        {6, "HelperUpdateManager::OnDownloadComplete", "* * download addin succ, path: "}});
  // The retry reports no second start event: one start and one result event for the whole run.
  EXPECT_EQ(run.EventsOf("outlookplugin_download_start").size(), 1u);
  const auto result = run.EventsOf("outlookplugin_download_result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].props.at("error_code"), "0");
}

// The meeting application's version reaches the installer as one argument,
// whatever it holds.
TEST_F(UpdateRoadTest, AVersionWithBlanksStaysOneInstallerArgument) {
  // A version with a blank and something that looks like an installer switch.
  const std::string version = "3.20 /InstallType=9";
  const std::string md5 = Offer(Installer(16 * 1024));
  FerruleRun run = RunFerrule("", {version});

  ASSERT_TRUE(parlane_test::WaitForFile(InstallerArgsFile(), std::chrono::seconds(20))) << "the installer never ran";
  const std::vector<std::string> lines = parlane_test::ReadLines(InstallerArgsFile());
  ASSERT_FALSE(lines.empty());
  // The version must arrive as one argument, blank included, and not as an extra switch.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"/install_scene=1", "/InstallType=0", "/SourceType=helper",
                                      "/AppVersion=3.20 /InstallType=9"}));
  ASSERT_FALSE(run.events.empty());
  // Every event of the run reports the version exactly as it was passed.
  for (const auto& event : run.events) EXPECT_EQ(event.params.at("app_main_version"), version) << event.code;
}

// A download that passes the bound of what a download may bring fails like
// any other download, with the error window, retry and cancel; nothing of it
// stays on disk, and the progress bar never goes past the bound.
struct TooLarge {
  const char* name;
  // false: the service declares a length of 4 GiB instead of sending without end.
  bool endless;             // else a declared length of 4 GiB
  const char* lowered_bound;  // PARLANE_NET_MAX_DOWNLOAD; nullptr: the real 1 GiB
  // Highest position and maximum the progress bar may show for this row.
  long long bound;
};
void PrintTo(const TooLarge& c, std::ostream* os) { *os << c.name; }

// The same road for both rows; only the service's behaviour and the bound differ.
class TooLargeDownloadTest : public UpdateRoadTest, public ::testing::WithParamInterface<TooLarge> {};

TEST_P(TooLargeDownloadTest, FailsWithTheErrorWindowAndLeavesNothingBehind) {
  const TooLarge& c = GetParam();
  const std::string md5 = Offer(Installer(16 * 1024));
  // Either an answer that never ends or one whose declared length alone passes the bound.
  if (c.endless) {
    service_->ServeEndlessPackages(true);
  } else {
    service_->DeclarePackageLength(4LL << 30);
  }
  // Only the endless row lowers the bound, which keeps that case short.
  if (c.lowered_bound) extra_env_["PARLANE_NET_MAX_DOWNLOAD"] = c.lowered_bound;
  // Retry, then cancel: two downloads, both failing the same way.
  FerruleRun run = RunFerrule("OutlookHelperErrorWnd:retryBtn,OutlookHelperErrorWnd:cancelBtn");

  // Two requests: the first download and its retry.
  EXPECT_EQ(service_->PackageRequests("addin-setup.exe"), 2);
  std::vector<std::string> windows;
  for (const auto& line : run.trace) {
    if (line.rfind("show ", 0) == 0 || line.rfind("hide ", 0) == 0 || line.rfind("click ", 0) == 0) {
      windows.push_back(line);
    }
  }
  EXPECT_EQ(windows, (std::vector<std::string>{"show UpdateProgressWnd", "hide UpdateProgressWnd",
                                               "show OutlookHelperErrorWnd", "click OutlookHelperErrorWnd/retryBtn",
                                               "hide OutlookHelperErrorWnd", "show UpdateProgressWnd",
                                               "hide UpdateProgressWnd", "show OutlookHelperErrorWnd",
                                               "click OutlookHelperErrorWnd/cancelBtn", "hide OutlookHelperErrorWnd"}));
  const std::string prefix = "progress UpdateProgressWnd/updateProgress ";
  // Every progress line, with or without a range, stays between 0 and the bound.
  for (const auto& line : run.trace) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string values = line.substr(prefix.size());
    const std::size_t slash = values.find('/');
    const long long position = std::stoll(values.substr(0, slash));
    const long long max = std::stoll(values.substr(slash + 1));
    EXPECT_GE(position, 0) << line;
    EXPECT_LE(position, c.bound) << line;
    EXPECT_GE(max, 0) << line;
    EXPECT_LE(max, c.bound) << line;
  }
  std::error_code ec;
  // is_empty with an error code gives false for a missing folder, so the folder must exist and be
  // empty.
  EXPECT_TRUE(fs::is_empty(PackageDir(), ec)) << "something of the download stayed behind";
  // Each download gives the hint code 63 first, then result 6.
  run.ExpectLogInOrder({{4, "HelperUpdateManager::OnBadConnectionHint", "* Bad connection, code: 63"},
                        {3, "HelperUpdateManager::OnDownloadComplete", "* download addin failed, result: 6"},
                        {4, "HelperUpdateManager::OnBadConnectionHint", "* Bad connection, code: 63"},
                        {3, "HelperUpdateManager::OnDownloadComplete", "* download addin failed, result: 6"}});
  const auto result = run.EventsOf("outlookplugin_download_result");
  ASSERT_EQ(result.size(), 1u);
  // error_code is the hint's 63, not the result's 6; the description still belongs to result 6.
  EXPECT_EQ(result[0].props.at("error_code"), "63");
  EXPECT_EQ(result[0].props.at("error_description"), "Failed to write data");
  // The installer did not run: no record appears within 200 ms.
  EXPECT_FALSE(parlane_test::WaitForFile(InstallerArgsFile(), std::chrono::milliseconds(200)));
}

// The never-ending row lowers the bound to 8388608 bytes, 8 MiB; the other keeps the real 1 GiB,
// 1LL << 30.
INSTANTIATE_TEST_SUITE_P(Downloads, TooLargeDownloadTest,
                         ::testing::Values(TooLarge{"never_ends", true, "8388608", 8388608},
                                           TooLarge{"declares_4_GiB", false, nullptr, 1LL << 30}),
                         [](const ::testing::TestParamInfo<TooLarge>& info) { return std::string(info.param.name); });

// The parameter is the button that closes the error window.
class DownloadGiveUpTest : public UpdateRoadTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DownloadGiveUpTest, CancelOrCloseEndsWithoutStartingAnything) {
  const std::string md5 = Offer(Installer(64 * 1024));
  // With -1 the service sends wrong bytes for every download, so the download fails and only the
  // scripted button ends it.
  service_->ServeWrongBytes(-1);
  FerruleRun run = RunFerrule(std::string("OutlookHelperErrorWnd:") + GetParam());

  EXPECT_TRUE(run.Traced("show OutlookHelperErrorWnd"));
  EXPECT_TRUE(run.Traced(std::string("click OutlookHelperErrorWnd/") + GetParam()));
  EXPECT_TRUE(run.Traced("hide OutlookHelperErrorWnd"));
  // Nothing stays at the package path after the failed download.
  EXPECT_FALSE(fs::exists(PackageDir() + "/" + md5 + ".exe"));
  const auto result = run.EventsOf("outlookplugin_download_result");
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].props.at("error_code"), "5");
  // Result 5: the downloaded file did not match the announced md5.
  EXPECT_EQ(result[0].props.at("error_description"), "verification download file failed, from HandleVerifyComplete");
  EXPECT_EQ(result[0].props.at("is_remote_download"), "1");
  // The program is gone; an installer it had started would have written by now.
  EXPECT_FALSE(parlane_test::WaitForFile(InstallerArgsFile(), std::chrono::milliseconds(500)));
}

// The button name is also the instance name.
INSTANTIATE_TEST_SUITE_P(Buttons, DownloadGiveUpTest, ::testing::Values("cancelBtn", "closeBtn"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A copy of the program with layout files of the test's making in place of
// the shipped ones.
class CopiedProgramTest : public UpdateRoadTest {
 protected:
  // Builds a private copy of the program in the case's temporary folder: the shared libraries are
  // linked, the program, its package file and res are copied, and then the given layouts replace
  // the shipped ones.
  void UseLayouts(const std::map<std::string, std::string>& layouts) {
    const fs::path bin = tmp_.File("bin");
    fs::create_directories(bin);
    for (const auto& entry : fs::directory_iterator(PARLANE_BIN_DIR)) {
      const std::string name = entry.path().filename().string();
      // Only names ending in ".so"; the length check guards the compare on short names.
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) fs::create_symlink(entry.path(), bin / name);
    }
    fs::copy_file(std::string(PARLANE_BIN_DIR) + "/ferrule", bin / "ferrule");
    fs::copy_file(std::string(PARLANE_BIN_DIR) + "/ferrule.tpc", bin / "ferrule.tpc");
    fs::copy(std::string(PARLANE_BIN_DIR) + "/res", bin / "res", fs::copy_options::recursive);
    for (const auto& [name, text] : layouts) {
      // The shipped layout is removed first, then the test's text is written under the same name.
      fs::remove(bin / "res" / name);
      std::ofstream(bin / "res" / name) << text;
    }
    // Later runs of the case start the copy, not the built program.
    program_ = (bin / "ferrule").string();
  }
};

// Every window fails to build. The program must still end (with nothing to
// click, waiting would be for ever), and a failed download is still reported
// once.
class BrokenLayoutTest : public CopiedProgramTest {
 protected:
  void SetUp() override {
    CopiedProgramTest::SetUp();
    // Both layouts are cut off inside an attribute, so no window of either file can be built.
    UseLayouts({{"UpdateNotifyWnd.xml", "<window name=\"cut off"}, {"OutlookHelperErrorWnd.xml", "<window name=\"cut off"}});
  }
};

TEST_F(BrokenLayoutTest, EveryEndingStillEndsTheProgram) {
  service_->SetCheckAnswer(update_service::CheckAnswer::NothingNew());
  // An empty script: nothing can be clicked, so the run ends only if the program ends by itself.
  FerruleRun nothing_new = RunFerrule("");
  EXPECT_FALSE(nothing_new.TracedPrefix("show "));

  // A failed check, again with no window to show.
  service_->SetCheckAnswer(update_service::CheckAnswer::ServiceError(5));
  FerruleRun failed = RunFerrule("");
  EXPECT_FALSE(failed.TracedPrefix("show "));

  Offer(Installer(16 * 1024));
  // Wrong bytes on every download, so the download fails where the error window would appear.
  service_->ServeWrongBytes(-1);
  FerruleRun download = RunFerrule("");
  EXPECT_FALSE(download.TracedPrefix("show "));
  const auto result = download.EventsOf("outlookplugin_download_result");
  // The failed download is reported once, although no error window was built.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].props.at("error_code"), "5");
  EXPECT_FALSE(parlane_test::WaitForFile(InstallerArgsFile(), std::chrono::milliseconds(200)));
}

// An error window that builds but has no button to end it ends the program
// as one that cannot be built: the failed download is reported once.
TEST_F(CopiedProgramTest, AnErrorWindowWithoutItsButtonsEndsTheProgram) {
  // Two error layouts: one without buttons, one with only retry, so neither has a button that ends
  // the window.
  for (const char* buttons : {"", "<button name=\"retryBtn\">Retry</button>"}) {
    SCOPED_TRACE(buttons);
    // A well-formed layout: the window is built, only its buttons are missing.
    UseLayouts({{"OutlookHelperErrorWnd.xml", std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xtml>\n"
                                                          "  <window name=\"OutlookHelperErrorWnd\" title=\"t\">\n"
                                                          "    <text name=\"errorTitle\">Download failed</text>\n    ") +
                                                  buttons + "\n  </window>\n</xtml>\n"}});
    Offer(Installer(16 * 1024));
    service_->ServeWrongBytes(-1);
    FerruleRun run = RunFerrule("");
    // The window is created but never shown, and the program still ends.
    EXPECT_TRUE(run.Traced("create platformxtml:OutlookHelperErrorWnd.xml|OutlookHelperErrorWnd"));
    EXPECT_FALSE(run.TracedPrefix("show OutlookHelperErrorWnd"));
    const auto result = run.EventsOf("outlookplugin_download_result");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].props.at("error_code"), "5");
    EXPECT_FALSE(parlane_test::WaitForFile(InstallerArgsFile(), std::chrono::milliseconds(200)));
    // The copy is removed so the next pass can make it again: copy_file and create_symlink fail
    // when their target already exists.
    fs::remove_all(tmp_.File("bin"));
  }
}

}  // namespace
