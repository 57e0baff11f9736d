// tally_load --events N --threads T --db-dir DIR --app-key KEY [--log PATH] [--linger SECONDS]
//
// Reports N events from T threads through the SDK (event code "tally_load",
// parameters "n" = the event's index from 0 and "thread" = the reporting
// thread's index, both from 0), prints
//   tally_load: reported N events from T threads in S s
// (S: the time the reporting threads took) as soon as the last report is
// made, keeps the SDK running --linger seconds (SIGINT or SIGTERM cut that
// short), stops the transport with its bounded wait and exits 0. The line
// comes before the linger, so that whoever watches the output can act at
// once after the last report (kill the process, look at the store).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tally_client.h"
#include "tally_config.h"
#include "transport_mgr.h"
#include "utils/log/log.h"
#include "utils/tallyutils.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// The one place where an event enters the SDK: through its client interface,
// which adds the reserved parameters, packs the request on this thread and
// queues it (an event that cannot be packed is logged by the SDK and dropped).
void ReportEvent(const std::string& event_code, const std::map<std::string, std::string>& params) {
  TallyClient::Report(event_code, params, 0);
}

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "tally_load: %s\n"
               "usage: tally_load --events N --threads T --db-dir DIR --app-key KEY [--log PATH] "
               "[--linger SECONDS]\n",
               why.c_str());
  return 2;
}

bool ParseCount(const char* text, long long min, long long max, long long* out) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long long events = -1;
  long long threads = -1;
  long long linger = 0;
  std::string db_dir;
  std::string app_key;
  std::string log_path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage("missing value for " + arg);
    const char* value = argv[++i];
    if (arg == "--events") {
      if (!ParseCount(value, 0, 100000000, &events)) return Usage("--events wants a count from 0");
    } else if (arg == "--threads") {
      if (!ParseCount(value, 1, 1024, &threads)) return Usage("--threads wants 1 to 1024");
    } else if (arg == "--db-dir") {
      db_dir = value;
    } else if (arg == "--app-key") {
      app_key = value;
    } else if (arg == "--log") {
      log_path = value;
    } else if (arg == "--linger") {
      if (!ParseCount(value, 0, 86400, &linger)) return Usage("--linger wants seconds from 0");
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (events < 0 || threads < 0 || db_dir.empty() || app_key.empty()) {
    return Usage("--events, --threads, --db-dir and --app-key are required");
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  TallyConfig& config = GetTallyConfig();
  config.app_key = app_key;
  config.db_dir = db_dir;
  config.transport_type = 1;
  if (!log_path.empty()) config.log_path = utils::Utf8ToUtf16(log_path.c_str(), -1);
  // The transport is started directly rather than through InitSDK, which would
  // also compute the machine identifier and write its profile cache into the
  // user's application-data folder: a load run has no use for either.
  Tally::Logger::GetInstance().Init(config.log_path);
  TransportMgr::GetInstance().Start();

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> reporters;
  for (long long t = 0; t < threads; ++t) {
    reporters.emplace_back([t, threads, events] {
      for (long long n = t; n < events; n += threads) {
        ReportEvent("tally_load", {{"n", std::to_string(n)}, {"thread", std::to_string(t)}});
      }
    });
  }
  for (std::thread& reporter : reporters) reporter.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("tally_load: reported %lld events from %lld threads in %.3f s\n", events, threads, seconds);
  std::fflush(stdout);

  for (long long waited_ms = 0; g_stop == 0 && waited_ms < linger * 1000; waited_ms += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  TallyClient::UninitSDK();
  Tally::Logger::GetInstance().Flush();
  return 0;
}
