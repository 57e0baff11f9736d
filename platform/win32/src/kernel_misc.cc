// Time, debug output, critical sections and code-page conversions.
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "internal.h"
#include "win32_kernel.h"
#include "win32_native.h"

namespace {

// tm_year counts from 1900 and tm_mon from 0, hence the offsets. Nanoseconds are truncated, so
// 999999999 ns gives 999 ms.
void FillSystemTime(const struct tm& t, long nanoseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(t.tm_year + 1900);
  out->wMonth = static_cast<WORD>(t.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out->wDay = static_cast<WORD>(t.tm_mday);
  out->wHour = static_cast<WORD>(t.tm_hour);
  out->wMinute = static_cast<WORD>(t.tm_min);
  out->wSecond = static_cast<WORD>(t.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

// The pthread mutex lives in place inside the critical section's storage bytes; the static_assert
// below makes sure it fits.
pthread_mutex_t* MutexOf(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t*>(cs->storage); }
static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::storage), "critical section storage too small");

// Windows-1252 bytes 0x80..0x9F; the five unassigned bytes map to the
// control characters of the same value, as Windows maps them.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up map to the code point of the same value; only 0x80..0x9F go
// through the table.
char32_t FromCp1252(unsigned char b) { return b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : b; }

// Direct values are the inverse of FromCp1252; anything else is a linear search of the 32 table
// entries. False means no byte exists, and the caller substitutes its fallback.
bool ToCp1252(char32_t c, unsigned char* out) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    *out = static_cast<unsigned char>(c);
    return true;
  }
  for (int i = 0; i < 32; ++i) {
    if (kCp1252High[i] == c) {
      *out = static_cast<unsigned char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// CP_ACP and CP_OEMCP are both treated as Windows-1252 here; callers reject every other code page
// except CP_UTF8.
bool IsAnsiCodePage(UINT cp) { return cp == CP_ACP || cp == CP_OEMCP || cp == 1252; }

}  // namespace

extern "C" {

void GetLocalTime(LPSYSTEMTIME time) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  ::localtime_r(&ts.tv_sec, &t);
  FillSystemTime(t, ts.tv_nsec, time);
}

void GetSystemTime(LPSYSTEMTIME time) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm t;
  ::gmtime_r(&ts.tv_sec, &t);
  FillSystemTime(t, ts.tv_nsec, time);
}

void GetSystemTimeAsFileTime(LPFILETIME time) {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // FILETIME counts 100-ns intervals from its own epoch. The seconds are shifted by the epoch
  // offset and scaled by 10^7, then the nanoseconds are added in 100-ns units: tv_sec 0 and
  // tv_nsec 250 give 11644473600*10^7 + 2.
  const ULONGLONG v = (static_cast<ULONGLONG>(ts.tv_sec) + 11644473600ULL) * 10000000ULL +
                      static_cast<ULONGLONG>(ts.tv_nsec) / 100;
  time->dwLowDateTime = static_cast<DWORD>(v);
  time->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time) {
  if (!file_time || !system_time) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const ULONGLONG v = (static_cast<ULONGLONG>(file_time->dwHighDateTime) << 32) | file_time->dwLowDateTime;
  if (v >= 0x8000000000000000ULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Times before the Unix epoch give negative seconds, which gmtime_r still converts.
  const auto seconds = static_cast<time_t>(v / 10000000ULL) - static_cast<time_t>(11644473600LL);
  struct tm t;
  if (!::gmtime_r(&seconds, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The remainder is the sub-second part in 100-ns units. For example, 1234567 becomes 123456700
  // ns, which is 123 ms.
  FillSystemTime(t, static_cast<long>(v % 10000000ULL) * 100, system_time);
  return TRUE;
}

ULONGLONG GetTickCount64() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock keeps the count unaffected by wall-clock changes; its starting point is
  // unspecified.
  return static_cast<ULONGLONG>(ts.tv_sec) * 1000ULL + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000ULL;
}

// Truncation to 32 bits makes the value wrap after 2^32 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds) {
  // Zero gives up the rest of the time slice instead of sleeping.
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(milliseconds / 1000);
  ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  // nanosleep writes the remaining time back into ts. After a signal the loop sleeps only what is
  // left instead of restarting the full delay. Other errors end the wait.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void OutputDebugStringA(LPCSTR text) {
  // Output appears only while the environment variable exists, whatever its value; otherwise the
  // text is dropped.
  if (!text || !::getenv("PARLANE_DEBUG_OUTPUT")) return;
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void OutputDebugStringW(LPCWSTR text) {
  // Checked here as well, so the UTF-8 conversion is skipped when output is off.
  if (!text || !::getenv("PARLANE_DEBUG_OUTPUT")) return;
  OutputDebugStringA(win32::Utf8FromWide(text).c_str());
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSectionAndSpinCount(cs, 0); }

// The spin count is ignored. The recursive mutex type lets the owning thread enter again, as
// Windows critical sections allow; each Enter needs a matching Leave.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  if (!cs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pthread_mutexattr_t attr;
  if (::pthread_mutexattr_init(&attr) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int rc = ::pthread_mutex_init(MutexOf(cs), &attr);
  ::pthread_mutexattr_destroy(&attr);
  if (rc != 0) {
    // pthread_mutex_init returns its error number rather than setting errno, so rc is converted
    // directly.
    SetLastError(win32::ErrorFromErrno(rc));
    return FALSE;
  }
  // DeleteCriticalSection checks this flag, so deleting the same section twice destroys the mutex
  // only once.
  cs->initialized = 1;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { ::pthread_mutex_lock(MutexOf(cs)); }

// The mutex is recursive, so a thread that already owns the section also succeeds here.
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return ::pthread_mutex_trylock(MutexOf(cs)) == 0; }

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { ::pthread_mutex_unlock(MutexOf(cs)); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs && cs->initialized) {
    ::pthread_mutex_destroy(MutexOf(cs));
    cs->initialized = 0;
  }
}

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR multi_byte, int multi_byte_length, LPWSTR wide,
                        int wide_length) {
  // Rejects a zero length, any negative length other than -1, and a nonzero output length with no
  // buffer.
  if (!multi_byte || multi_byte_length == 0 || multi_byte_length < -1 || wide_length < 0 ||
      (wide_length > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is included and counted, so "ab" gives n = 3 and a result of 3.
  const size_t n = multi_byte_length == -1 ? std::strlen(multi_byte) + 1 : static_cast<size_t>(multi_byte_length);
  const std::string in(multi_byte, n);
  std::wstring out;
  if (code_page == CP_UTF8) {
    out = win32::WideFromUtf8(in);
    // Invalid UTF-8 is detected by converting back and comparing with the input; any difference
    // counts as invalid. Without the flag, whatever WideFromUtf8 produced is kept.
    if ((flags & MB_ERR_INVALID_CHARS) && win32::Utf8FromWide(out) != in) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else if (IsAnsiCodePage(code_page)) {
    out.reserve(n);
    // One wide character per byte, so the output length always equals n.
    for (unsigned char c : in) out.push_back(static_cast<wchar_t>(FromCp1252(c)));
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An output length of zero is a size query: the required count is returned and nothing is
  // written.
  if (wide_length == 0) return static_cast<int>(out.size());
  if (static_cast<size_t>(wide_length) < out.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // No terminator is appended beyond what the input itself contained.
  std::wmemcpy(wide, out.data(), out.size());
  return static_cast<int>(out.size());
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_length, LPSTR multi_byte,
                        int multi_byte_length, LPCSTR default_char, LPBOOL used_default_char) {
  if (!wide || wide_length == 0 || wide_length < -1 || multi_byte_length < 0 ||
      (multi_byte_length > 0 && !multi_byte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const size_t n = wide_length == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(wide_length);
  const std::wstring in(wide, n);
  std::string out;
  if (code_page == CP_UTF8) {
    if (default_char || used_default_char) {  // Windows refuses them for UTF-8
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Each wchar_t is checked as one code point; a value above 0x10FFFF or in the surrogate range
    // fails the whole call.
    if (flags & WC_ERR_INVALID_CHARS) {
      for (wchar_t c : in) {
        auto cp = static_cast<char32_t>(c);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
          SetLastError(ERROR_NO_UNICODE_TRANSLATION);
          return 0;
        }
      }
    }
    out = win32::Utf8FromWide(in);
  } else if (IsAnsiCodePage(code_page)) {
    // Unmappable characters become the first byte of default_char, or '?'. used_default_char
    // reports whether any substitution happened.
    const char fallback = default_char ? *default_char : '?';
    bool used = false;
    out.reserve(n);
    for (wchar_t c : in) {
      unsigned char b;
      if (ToCp1252(static_cast<char32_t>(c), &b)) {
        out.push_back(static_cast<char>(b));
      } else {
        out.push_back(fallback);
        used = true;
      }
    }
    if (used_default_char) *used_default_char = used ? TRUE : FALSE;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (multi_byte_length == 0) return static_cast<int>(out.size());
  if (static_cast<size_t>(multi_byte_length) < out.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(multi_byte, out.data(), out.size());
  return static_cast<int>(out.size());
}

// A null pointer counts as length 0 instead of being read.
int lstrlenW(LPCWSTR text) { return text ? static_cast<int>(std::wcslen(text)) : 0; }

int lstrlenA(LPCSTR text) { return text ? static_cast<int>(std::strlen(text)) : 0; }

}  // extern "C"
