// The base library's log: one file per process in the folder given by
// SetLogDir, one line per record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace base {
namespace log {

// What an interceptor sees of a record.
struct LogInfo {
  std::string tag;
  std::string file;
  int line = 0;
  std::string function;
  int level = 0;
  std::uint32_t thread_id = 0;
};

// Called for every record before it is written; it may rewrite the text.
// Answering true swallows the record, false lets it through.
using LogProcessInterceptor = std::function<bool(const LogInfo& info, std::string& text)>;

// The level callers compare with before they build a line of level L (a line
// is built when this is at least L): $PARLANE_LOG_LEVEL, else 6.
int GetLogLevel();

// Writes one record. Records that arrive before SetLogDir are kept (up to a
// bound) and written when the folder is known; after UnitializeLogger they are
// dropped until SetLogDir is called again. Thread-safe.
void PrintLog(const char* tag, const char* file, int line, const char* function, int level,
              const std::string& text);

// Log file name prefix, UTF-8 ("parlane" when never set).
void SetLogPrefix(const std::string& prefix);
// Log folder, UTF-8, Windows or POSIX form; created when missing.
void SetLogDir(const std::string& dir);
void AddLogProcessInterceptorFunction(LogProcessInterceptor interceptor);
// Flushes and closes the log file and forgets the interceptors.
void UnitializeLogger();

}  // namespace log
}  // namespace base
