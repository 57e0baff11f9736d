// Declarations of the Windows runtime library that the reporting SDK calls
// and that no other header of this subset provides.
#pragma once

#include <ctime>

#include "win32_types.h"

typedef std::int64_t __time64_t;
typedef int errno_t;

extern "C" {

// Seconds since 1970-01-01 00:00:00 UTC; also stored through `out` when it is
// not null.
__time64_t _time64(__time64_t* out);
// The local time of `time`; 0, or EINVAL for a null argument or a time that
// cannot be converted (then every field of `result` is -1).
errno_t _localtime64_s(struct tm* result, const __time64_t* time);

}  // extern "C"
