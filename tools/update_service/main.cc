// update_service: the local add-in update service as a program, for trying
// ferrule by hand and for the demonstration script.
//
//   update_service --dir DIR [--host HOST] [--answer MODE] [--offer FILE]
//                  [--version V] [--rate KIB_PER_S] [--package endless]
//
// It makes a throwaway CA (DIR/ca.pem, the PARLANE_NET_CAFILE to use) and a
// certificate for HOST in DIR, listens on 127.0.0.1 with a port of the
// system's choosing and writes DIR/connect_to (the PARLANE_NET_CONNECT_TO
// value that routes HOST to it) once it listens.
// MODE: offer (the default with --offer), nothing-new (the default without),
// error:CODE, not-json, http:STATUS, endless (status 200 and an answer that
// never ends). --package endless: the offered package is sent without a
// length and never ends. Runs until SIGINT or SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "parlane_test/test_certificates.h"
#include "update_service.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Usage(const char* why) {
  std::fprintf(stderr,
               "update_service: %s\n"
               "usage: update_service --dir DIR [--host HOST] [--answer offer|nothing-new|error:CODE|not-json|"
               "http:STATUS|endless] [--offer FILE] [--version V] [--rate KIB_PER_S] [--package endless]\n",
               why);
  return 2;
}

bool ParseInt(const std::string& text, int* value) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < -1000000000L || v > 1000000000L) return false;
  *value = static_cast<int>(v);
  return true;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  std::string host = FERRULE_UPDATE_HOST;
  std::string answer;
  std::string offer;
  std::string version = "1.0.0";
  int rate_kib = 0;
  bool endless_package = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage(("missing value after " + arg).c_str());
    const std::string value = argv[++i];
    if (arg == "--dir") {
      dir = value;
    } else if (arg == "--host") {
      host = value;
    } else if (arg == "--answer") {
      answer = value;
    } else if (arg == "--offer") {
      offer = value;
    } else if (arg == "--version") {
      version = value;
    } else if (arg == "--package") {
      if (value != "endless") return Usage("--package takes: endless");
      endless_package = true;
    } else if (arg == "--rate") {
      if (!ParseInt(value, &rate_kib) || rate_kib < 0) return Usage("--rate needs a number of KiB per second");
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (dir.empty()) return Usage("--dir is required");
  if (answer.empty()) answer = offer.empty() ? "nothing-new" : "offer";

  ::mkdir(dir.c_str(), 0700);  // an existing folder is fine
  parlane_test::TestCertificates certs;
  std::string error;
  if (!parlane_test::MakeTestCertificates(dir, {host}, &certs, &error)) {
    std::fprintf(stderr, "update_service: cannot make certificates: %s\n", error.c_str());
    return 1;
  }
  update_service::UpdateService service(certs.server_cert, certs.server_key);

  update_service::CheckAnswer check;
  int number = 0;
  if (answer == "offer") {
    if (offer.empty()) return Usage("--answer offer needs --offer FILE");
    const std::string name = offer.substr(offer.find_last_of('/') + 1);
    const std::string md5 = service.AddPackageFile(name, offer);
    if (md5.empty()) return Usage(("cannot read " + offer).c_str());
    check = update_service::CheckAnswer::Offer("https://" + host + update_service::kPackagePrefix + name, md5, version);
  } else if (answer == "nothing-new") {
    check = update_service::CheckAnswer::NothingNew();
  } else if (answer == "endless") {
    check = update_service::CheckAnswer::Endless();
  } else if (answer == "not-json") {
    check = update_service::CheckAnswer::NotJson();
  } else if (answer.compare(0, 6, "error:") == 0 && ParseInt(answer.substr(6), &number)) {
    check = update_service::CheckAnswer::ServiceError(number);
  } else if (answer.compare(0, 5, "http:") == 0 && ParseInt(answer.substr(5), &number) && number >= 100 &&
             number <= 599) {
    check = update_service::CheckAnswer::HttpError(number);
  } else {
    return Usage(("unknown answer " + answer).c_str());
  }
  service.SetCheckAnswer(check);
  service.ServeEndlessPackages(endless_package);
  if (rate_kib > 0) {
    // Ten pieces a second at the requested rate.
    service.SetPackageThrottle(static_cast<std::size_t>(rate_kib) * 1024 / 10 + 1, 100);
  }

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  if (!service.Start(&error)) {
    std::fprintf(stderr, "update_service: cannot listen: %s\n", error.c_str());
    return 1;
  }
  const std::string connect_to = host + ":443:127.0.0.1:" + std::to_string(service.port());
  if (!WriteText(dir + "/connect_to", connect_to)) {
    std::fprintf(stderr, "update_service: cannot write into %s\n", dir.c_str());
    return 1;
  }
  std::printf("update_service: https://%s/ on 127.0.0.1:%u, answering %s\n", host.c_str(), service.port(),
              answer.c_str());
  std::fflush(stdout);
  while (!g_stop) pause();
  service.Stop();
  return 0;
}
