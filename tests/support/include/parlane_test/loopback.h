// Loopback addresses for network tests.
#pragma once

#include <cstdint>

namespace parlane_test {

// A loopback port with nothing listening on it: one that was free a moment
// ago, so a connection to it is refused.
uint16_t UnusedLoopbackPort();

}  // namespace parlane_test
