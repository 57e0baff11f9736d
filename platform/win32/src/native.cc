/*
 * Converts between UTF-8 and wide strings, and between slash-separated native paths and
 * backslash-separated Windows paths, and holds the one process-wide hook that traced calls report
 * to. NativePath and WindowsPathFromNative change the encoding first and then only swap
 * separators; they map no drive letters and resolve nothing. Neither decoder fails: ill-formed
 * input becomes U+FFFD, so every input gives an output. The observer sits in an atomic, so
 * SetCallObserver and TraceCall may run on different threads. TraceCall does nothing until an
 * observer is set.
 */
#include "win32_native.h"

#include <algorithm>

namespace win32 {

std::string NativePath(const std::wstring& windows_path) { return NativePath(Utf8FromWide(windows_path)); }

std::string NativePath(const std::string& windows_path_utf8) {
  std::string out = windows_path_utf8;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// Decodes one code point into each wchar_t. Every output element uses at least one input byte, so
// the reserve is an upper bound. Example: C3 A9 takes 0x03 from the lead byte, then (0x03 << 6) |
// 0x29 = U+00E9.
std::wstring WideFromUtf8(const std::string& s) {
  std::wstring out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    char32_t cp = 0;
    size_t len = 0;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Lead bytes 0xC0 and 0xC1 fall to the else branch, so a two-byte form can never be overlong
      // and needs no later check.
      cp = c & 0x1F;
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      len = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      len = 4;
    } else {
      // A byte that cannot start a sequence, such as a stray continuation byte or 0xF5 and up,
      // becomes one U+FFFD by itself.
      out.push_back(L'\uFFFD');
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j < len; ++j) {
      // The loop stops at the first missing or non-continuation byte, and j then counts the bytes
      // read, including the lead byte.
      if (i + j >= n || (p[i + j] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (p[i + j] & 0x3F);
    }
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    const bool surrogate = cp >= 0xD800 && cp <= 0xDFFF;
    if (j < len || overlong || surrogate || cp > 0x10FFFF) {
      out.push_back(L'\uFFFD');
      // Only the bytes already examined are skipped, so a good character right after a cut-short
      // sequence survives. Example: E2 82 41 breaks at j = 2 and gives U+FFFD and then 'A'. An
      // overlong E0 80 80 reads all three bytes and gives one U+FFFD.
      i += std::max<size_t>(j, 1);
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += len;
  }
  return out;
}

// Each wchar_t is encoded on its own, so surrogate halves and values above U+10FFFF become U+FFFD
// (EF BF BD). Example: U+20AC gives 0xE0|0x2 = E2, then 0x80|0x02 = 82, then 0x80|0x2C = AC.
std::string Utf8FromWide(const std::wstring& w) {
  std::string out;
  out.reserve(w.size());
  for (wchar_t wc : w) {
    auto cp = static_cast<char32_t>(wc);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace win32

#include <atomic>

namespace win32 {

// This is the inverse of NativePath: it decodes first, then turns every '/' into '\'.
std::wstring WindowsPathFromNative(const std::string& native_utf8) {
  std::wstring out = WideFromUtf8(native_utf8);
  std::replace(out.begin(), out.end(), L'/', L'\\');
  return out;
}

namespace {
// A plain function pointer in an atomic can be set and read from any thread without a lock.
// Storing nullptr turns tracing off again.
std::atomic<CallObserver> g_observer{nullptr};
}

void SetCallObserver(CallObserver observer) { g_observer.store(observer); }

// The observer is loaded once, so the observer that was tested is the one called, even if another
// thread replaces it at the same moment.
void TraceCall(std::string_view call, std::string_view argument) {
  if (CallObserver observer = g_observer.load()) observer(call, argument);
}

}  // namespace win32
