// test_collector [--port N] [--answers SCRIPT] [--out FILE] [--key PEM] [--exit-after SECONDS]
//
// Runs the test collector on 127.0.0.1 until SIGINT/SIGTERM or until
// --exit-after seconds have passed (default 600, so that a forgotten one
// stops by itself). Prints "test_collector: listening on 127.0.0.1:PORT".
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "test_collector.h"

namespace {

// Set by the signal handler and polled by main's wait loop; sig_atomic_t makes the write from the
// handler well defined.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Prints the reason and the answer-script syntax, then gives status 2 for a usage error.
int Usage(const char* why) {
  std::fprintf(stderr,
               "test_collector: %s\n"
               "usage: test_collector [--port N] [--answers SCRIPT] [--out FILE|-] [--key PEM] "
               "[--exit-after SECONDS]\n"
               "  SCRIPT: comma-separated answers, one per connection, the last repeating:\n"
               "          N (result code), empty, garbage, silent, close, drop; N, empty,\n"
               "          garbage and silent may carry @MS (answer after MS milliseconds)\n",
               why);
  return 2;
}

// Accepts only a whole base-10 number within [min, max], so "80x", an empty text and "70000" as a
// port are all refused.
bool ParseNumber(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  tally_tools::TestCollector::Options options;
  long port = 0;
  long exit_after = 600;
  // Options come in flag-value pairs; a flag with no value after it ends the run with status 2.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage(("missing value for " + arg).c_str());
    const char* value = argv[++i];
    if (arg == "--port") {
      if (!ParseNumber(value, 0, 65535, &port)) return Usage("bad --port");
    } else if (arg == "--answers") {
      options.answers = value;
    } else if (arg == "--out") {
      options.json_path = value;
    } else if (arg == "--key") {
      options.private_key_path = value;
    } else if (arg == "--exit-after") {
      if (!ParseNumber(value, 1, 86400, &exit_after)) return Usage("bad --exit-after");
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  tally_tools::TestCollector collector(options);
  std::string error;
  // Port 0, the default, lets the system pick a free port; the endpoint printed next shows the one
  // chosen.
  if (!collector.Start(static_cast<uint16_t>(port), &error)) {
    std::fprintf(stderr, "test_collector: %s\n", error.c_str());
    return 1;
  }
  std::printf("test_collector: listening on %s\n", collector.endpoint().c_str());
  std::fflush(stdout);
  // Checks the stop flag every 50 ms, so a signal ends the wait within about that time.
  for (long waited_ms = 0; g_stop == 0 && waited_ms < exit_after * 1000; waited_ms += 50) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stop joins every collector thread before the counts are read, so the summary is final.
  collector.Stop();
  std::fprintf(stderr, "test_collector: %zu connections, %zu events (%zu accepted), %zu undecodable\n",
               collector.Connections(), collector.Events().size(), collector.AcceptedCount(),
               collector.DecodeErrors());
  return 0;
}
