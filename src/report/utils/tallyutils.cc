/*
 * UTF-8 and UTF-16 conversion through the Windows code-page API, each using one call to size the
 * output and a second to fill it, plus a one-line "Info" trace of a request built from its event
 * code, report count and two of its parameters.
 */
#include "utils/tallyutils.h"

#include <windows.h>

#include <map>

#include "tally_request.h"
#include "utils/log/log.h"

namespace utils {

std::wstring Utf8ToUtf16(const char* text, int length) {
  if (text == nullptr || length == 0) return std::wstring();
  // With no output buffer the call only returns the size needed; with length -1 that size includes
  // the terminator, which is removed below.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
  if (needed <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(needed), L'\0');
  const int written = MultiByteToWideChar(CP_UTF8, 0, text, length, &out[0], needed);
  // A failed second call leaves an empty result rather than a buffer of NULs.
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  // With a NUL-terminated input the count includes the terminator.
  if (length < 0 && !out.empty() && out.back() == L'\0') out.pop_back();
  return out;
}

std::string Utf16ToUtf8(const wchar_t* text, int length) {
  if (text == nullptr || length == 0) return std::string();
  const int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  const int written = WideCharToMultiByte(CP_UTF8, 0, text, length, &out[0], needed, nullptr, nullptr);
  out.resize(written > 0 ? static_cast<size_t>(written) : 0);
  if (length < 0 && !out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

}  // namespace utils

namespace utils {

void LogRequest(const std::string& prefix, const std::shared_ptr<TallyRequest>& request) {
  // The parameters are copied into a local map; a missing log_id or event_time is logged as an
  // empty value.
  const std::map<std::string, std::string> params = request->GetParams();
  const auto log_id = params.find("log_id");
  const auto event_time = params.find("event_time");
  TALLY_LOG_INFO("src\\report\\utils\\tallyutils", "utils::LogRequest", 40)
      << prefix << ", event_code=" << request->event_code
      << ", log_id=" << (log_id != params.end() ? log_id->second : std::string())
      << ", event_time=" << (event_time != params.end() ? event_time->second : std::string())
      << ", report_count=" << request->report_count;
}

}  // namespace utils
