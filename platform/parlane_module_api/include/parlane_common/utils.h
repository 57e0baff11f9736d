// Calls into the application by name, and device access.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/variant/variant.h"

namespace parlane_common {
namespace utils {

// Calls the application function `name` with `count` arguments (`args` may
// be null when `count` is 0; `types` may be null). The function's answer; an
// empty Variant when there is no such function.
base::variant::Variant Call(const char* name, const base::variant::Variant* args, int32_t count,
                            const int32_t* types);

namespace inmeeting {

// Asks for the camera on behalf of `source`. Exactly one of the two
// callbacks runs, later, on the framework thread.
void AccessCamera(std::function<void()> on_success, std::function<void()> on_fail, const std::string& source);

}  // namespace inmeeting
}  // namespace utils
}  // namespace parlane_common
