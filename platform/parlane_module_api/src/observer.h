#pragma once

#include "parlane/host.h"

namespace parlane {
namespace internal {

// The application's observer; null when none is set.
host::ModuleApiObserver* Observer();

}  // namespace internal
}  // namespace parlane
