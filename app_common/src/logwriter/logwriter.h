// Log lines of ferrule and qrlens: a site whose level passes the gate builds a
// __logwriter, streams its message into it, and the finished line goes to
// base::log::PrintLog when the object dies at the end of the statement.
//
//   PLOG(6) << "start download event data report.";
//   PLOG_FN(3, "scan_qrcode::ScanQrcodeModel::UpdateConfig") << "Decode config failed: " << text;
//   PLOG_FORMAT(3, "* download addin failed, result: {}", result);
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <utility>

#include "base/log/log.h"

class __logwriter {
 public:
  using Sink = std::function<void(const char* tag, const char* file, int line, const char* function, int level,
                                  const std::string& text)>;

  __logwriter(int level, const char* file, int line, const char* function, Sink sink);
  virtual ~__logwriter();
  __logwriter(const __logwriter&) = delete;
  __logwriter& operator=(const __logwriter&) = delete;

  std::ostringstream& stream() { return stream_; }

  std::ostringstream stream_;

 private:
  std::string file_;
  std::string function_;
  int level_;
  int line_;
  std::string tag_;
  Sink sink_;
};

namespace logwriter {

// "Class::Method" (namespaces included) from the compiler's full signature
// text: return type, parameter lists and qualifiers are dropped; a lambda
// keeps its enclosing function, e.g. "CAppModule::OnCheckResult::<lambda()>".
std::string FunctionName(const char* pretty_function);

// The part of a source path after its last '\', else after its last '/'.
const char* FileName(const char* path);

namespace internal {
// FormatLog's tail: the gated line and the debugger-output copy.
void EmitFormatted(int level, const char* file, int line, const char* function, const std::string& message);
}  // namespace internal

}  // namespace logwriter

// The "{}" substitution: each placeholder ('{' ... '}', from the last '{'
// before the closing '}') takes the next argument; surplus arguments are
// dropped, surplus placeholders stay as they are.
template <typename... Args>
std::string FormatPlaceholders(const std::string& format, const Args&... args) {
  std::ostringstream out;
  std::size_t pos = 0;
  bool done = false;
  auto substitute = [&](const auto& arg) {
    if (done) return;
    if (pos >= format.size()) {
      done = true;
      return;
    }
    std::size_t mark = std::string::npos;
    std::size_t close = std::string::npos;
    for (std::size_t i = pos; i < format.size(); ++i) {
      if (format[i] == '{') {
        mark = i;
      } else if (format[i] == '}' && mark != std::string::npos) {
        close = i;
        break;
      }
    }
    if (close == std::string::npos) {
      out.write(format.data() + pos, static_cast<std::streamsize>(format.size() - pos));
      pos = format.size();
      done = true;
      return;
    }
    out.write(format.data() + pos, static_cast<std::streamsize>(mark - pos));
    out << arg;
    pos = close + 1;
  };
  (substitute(args), ...);
  (void)substitute;  // unused without arguments
  if (pos < format.size()) out.write(format.data() + pos, static_cast<std::streamsize>(format.size() - pos));
  return out.str();
}

// A formatted line: always formatted and copied to the debugger output (with
// "\n"); written to the log only when the level passes the gate. `file` is
// the bare file name (see logwriter::FileName).
template <typename... Args>
void FormatLog(int level, const char* format, const char* file, int line, const char* function,
               const Args&... args) {
  const std::string message = FormatPlaceholders(format ? std::string(format) : std::string(), args...);
  logwriter::internal::EmitFormatted(level, file, line, function, message);
}

#define PLOG_FN(level, function)                                                                   \
  for (bool plog_open_ = ::base::log::GetLogLevel() >= (level); plog_open_; plog_open_ = false) \
  __logwriter((level), __FILE__, __LINE__, (function), &::base::log::PrintLog).stream()

#define PLOG(level) PLOG_FN(level, ::logwriter::FunctionName(__PRETTY_FUNCTION__).c_str())

#define PLOG_FORMAT(level, format, ...)                                                            \
  FormatLog((level), (format), ::logwriter::FileName(__FILE__), __LINE__,                         \
            ::logwriter::FunctionName(__PRETTY_FUNCTION__).c_str(), ##__VA_ARGS__)
