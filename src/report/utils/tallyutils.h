// Small helpers of the reporting SDK: its text conversions and the request
// trace line.
#pragma once

#include <memory>
#include <string>

class TallyRequest;

namespace utils {

// UTF-8 to wide text (code page 65001). A negative length means that the
// text ends at its terminating NUL. Invalid input is converted as the
// platform's code-page conversion converts it; there is no error result.
std::wstring Utf8ToUtf16(const char* text, int length);

// Wide text to UTF-8 (code page 65001); a negative length as above.
std::string Utf16ToUtf8(const wchar_t* text, int length);

// One "Info" record of the SDK log for a request:
// prefix, event_code=..., log_id=..., event_time=..., report_count=N
void LogRequest(const std::string& prefix, const std::shared_ptr<TallyRequest>& request);

}  // namespace utils
