// Logs from several threads and ends the process while they still log: the
// logger must write what was logged before the end, then " End...", and
// nothing may touch destroyed state.
#include <win32_native.h>

#include <string>
#include <thread>

#include "utils/log/log.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Tally::Logger::GetInstance().Init(win32::WideFromUtf8(argv[1]));
  for (int t = 0; t < 4; ++t) {
    std::thread([t] {
      for (int i = 0;; ++i) TALLY_LOG_INFO("src\\probe", "Probe::Busy", 1) << "busy " << t << " " << i;
    }).detach();
  }
  for (int i = 0; i < 1000; ++i) TALLY_LOG_WARN("src\\probe", "Probe::Main", 2) << "before exit " << i;
  return 0;
}
