// Asks for the machine identifier and prints it as 32 hexadecimal digits, one
// line per asking thread. Waits for one byte on standard input before it asks
// (so that several probes can be released together), and stays until its
// standard input ends (so that it holds the shared region meanwhile).
//   --threads N  ask from N threads at once (default 1)
//   --again      then wait for another byte and ask once more
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "seq_id_generator.h"

namespace {

std::mutex g_print;

void AskAndPrint() {
  BYTE id[16] = {};
  OvMacID::CSeqIDGenerator().GetSeqID(id);
  std::lock_guard<std::mutex> lock(g_print);
  for (BYTE b : id) std::printf("%02x", b);
  std::printf("\n");
  std::fflush(stdout);
}

bool WaitForGo() {
  char c;
  return ::read(0, &c, 1) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 1;
  bool again = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--again") == 0) {
      again = true;
    }
  }
  if (!WaitForGo()) return 2;
  std::vector<std::thread> askers;
  for (int t = 0; t < threads; ++t) askers.emplace_back(AskAndPrint);
  for (auto& t : askers) t.join();
  if (again) {
    if (!WaitForGo()) return 2;
    AskAndPrint();
  }
  char c;
  while (::read(0, &c, 1) == 1) {
  }
  return 0;
}
