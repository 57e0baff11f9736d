// Runtime-library time functions over the C library.
#include <cerrno>
#include <cstring>
#include <ctime>

#include "win32_sdk.h"

extern "C" __time64_t _time64(__time64_t* out) {
  const __time64_t now = static_cast<__time64_t>(std::time(nullptr));
  // out may be null; the same time is returned either way.
  if (out != nullptr) *out = now;
  return now;
}

extern "C" errno_t _localtime64_s(struct tm* result, const __time64_t* time) {
  // A null result returns EINVAL and writes nothing. A null or negative time, or a failed
  // conversion, fills result with 0xFF bytes before returning EINVAL.
  if (result == nullptr) return EINVAL;
  if (time == nullptr || *time < 0) {
    std::memset(result, 0xFF, sizeof(*result));
    return EINVAL;
  }
  const std::time_t t = static_cast<std::time_t>(*time);
  if (localtime_r(&t, result) == nullptr) {
    std::memset(result, 0xFF, sizeof(*result));
    return EINVAL;
  }
  return 0;
}
