// check_domain_service: the local check-domain interface as a program, for
// the end-to-end tests and the demonstration.
//
//   check_domain_service --dir DIR --rules FILE [--host HOST] [--exit-after SECONDS]
//
// It makes a throwaway CA (DIR/ca.pem, the PARLANE_NET_CAFILE to use) and a
// certificate for HOST (default: the meeting service's web host) in DIR,
// listens on 127.0.0.1 with a port of the system's choosing, writes
// DIR/connect_to (the PARLANE_NET_CONNECT_TO value that routes HOST to it)
// and prints "check_domain_service: https://HOST/... on 127.0.0.1:PORT".
// Then it prints one line per request: the scanned link, the answer and why.
// Runs until SIGINT or SIGTERM, or --exit-after seconds (default 600, so a
// forgotten one stops by itself).
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "check_domain_service.h"
#include "demo_login.h"
#include "parlane_test/test_certificates.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage(const std::string& why) {
  std::fprintf(stderr,
               "check_domain_service: %s\n"
               "usage: check_domain_service --dir DIR --rules FILE [--host HOST] [--exit-after SECONDS]\n",
               why.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string rules_path;
  std::string host = PARLANE_API_HOST;
  long exit_after = 600;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--dir") {
      dir = value;
    } else if (arg == "--rules") {
      rules_path = value;
    } else if (arg == "--host") {
      host = value;
    } else if (arg == "--exit-after") {
      char* end = nullptr;
      errno = 0;
      exit_after = std::strtol(value.c_str(), &end, 10);
      if (errno != 0 || value.empty() || *end != '\0' || exit_after < 1) return Usage("bad --exit-after");
    } else {
      return Usage("unknown option " + arg);
    }
  }
  if (dir.empty() || rules_path.empty()) return Usage("--dir and --rules are required");

  std::ifstream in(rules_path);
  if (!in) return Usage("cannot read " + rules_path);
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<check_domain::Rule> rules;
  std::string error;
  if (!check_domain::ParseRules(text.str(), &rules, &error)) return Usage(rules_path + ": " + error);

  ::mkdir(dir.c_str(), 0700);  // an existing folder is fine
  parlane_test::TestCertificates certs;
  if (!parlane_test::MakeTestCertificates(dir, {host}, &certs, &error)) {
    std::fprintf(stderr, "check_domain_service: cannot make certificates: %s\n", error.c_str());
    return 1;
  }
  check_domain::CheckDomainService service(
      certs.server_cert, certs.server_key,
      check_domain::Credentials{qrlens_demo::kUid, qrlens_demo::kToken, qrlens_demo::kSignKey}, rules);
  std::mutex print_mu;
  service.SetObserver([&print_mu](const check_domain::Exchange& exchange) {
    std::lock_guard<std::mutex> lock(print_mu);
    std::printf("check_domain_service: qrcode=%s -> %d %s (%s)\n", exchange.qrcode.c_str(), exchange.status,
                exchange.body.c_str(), exchange.verdict.c_str());
    std::fflush(stdout);
  });

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  if (!service.Start(&error)) {
    std::fprintf(stderr, "check_domain_service: cannot listen: %s\n", error.c_str());
    return 1;
  }
  {
    std::ofstream out(dir + "/connect_to", std::ios::trunc);
    out << host << ":443:127.0.0.1:" << service.port();
    if (!out) {
      std::fprintf(stderr, "check_domain_service: cannot write into %s\n", dir.c_str());
      return 1;
    }
  }
  {
    std::lock_guard<std::mutex> lock(print_mu);
    std::printf("check_domain_service: https://%s%s on 127.0.0.1:%u, %zu rules\n", host.c_str(), check_domain::kPath,
                service.port(), rules.size());
    std::fflush(stdout);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(exit_after);
  while (!g_stop && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  service.Stop();
  return 0;
}
