#include "tally_config.h"

TallyConfig& GetTallyConfig() {
  // Never destroyed: SDK threads may still read it while the process ends.
  static TallyConfig* const config = new TallyConfig();
  return *config;
}

namespace {
// Make sure the record exists before the program's entry point.
[[maybe_unused]] const TallyConfig& g_config_at_start_up = GetTallyConfig();
}  // namespace
