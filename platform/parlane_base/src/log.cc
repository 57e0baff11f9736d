/*
 * Writes log records to one file per process run, in a chosen folder, named from a prefix, the
 * local time the file was opened and the process id. PrintLog fills a LogInfo, offers it to the
 * registered interceptors, formats it as a single line and appends it under the logger's lock,
 * opening the file when it is first needed. Until SetLogDir names a folder, lines wait in a
 * bounded queue and are written ahead of everything else once the file opens. Changing the prefix
 * or folder closes the file, and UnitializeLogger stops all writing until SetLogDir runs again.
 */
#include "base/log/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

#include "fs_util.h"
#include "win32_native.h"
#include "win32_types.h"

namespace base {
namespace log {
namespace {

// Lines written before the folder is known; beyond this the oldest go.
constexpr std::size_t kMaxPendingLines = 4096;

// Process-wide state. mu guards every field except the interceptor list, which has its own lock.
struct Logger {
  std::mutex mu;
  std::string prefix = "parlane";
  std::string dir;  // native form; empty until SetLogDir
  bool shut_down = false;
  std::FILE* file = nullptr;
  // Set after a failed create or open, so later records neither retry nor print to stderr again.
  // Only CloseLocked clears it.
  bool open_failed = false;
  std::deque<std::string> pending;

  std::mutex interceptors_mu;
  std::vector<LogProcessInterceptor> interceptors;

  // Clearing open_failed lets the next record try again with the new prefix or folder.
  void CloseLocked() {
    if (file) {
      std::fflush(file);
      std::fclose(file);
      file = nullptr;
    }
    open_failed = false;
  }

  // Returns true with file open, and false while no folder is set or after a failure. The name has
  // the form prefix_YYYYmmdd_HHMMSS_pid.log, so each process, and each change of prefix or folder,
  // gets a file of its own.
  bool OpenLocked() {
    if (file) return true;
    if (open_failed || dir.empty()) return false;
    std::string error;
    if (!internal::MakeDirs(dir, &error)) {
      std::fprintf(stderr, "parlane_base: cannot create log folder %s: %s\n", dir.c_str(), error.c_str());
      open_failed = true;
      return false;
    }
    std::time_t now = std::time(nullptr);
    std::tm tm_now{};
    localtime_r(&now, &tm_now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm_now);
    std::string path = dir;
    // dir is known to be non-empty here, so back() is valid.
    if (path.back() != '/') path += '/';
    path += prefix + "_" + stamp + "_" + std::to_string(::getpid()) + ".log";
    file = std::fopen(path.c_str(), "ae");
    if (!file) {
      std::fprintf(stderr, "parlane_base: cannot open log file %s: %s\n", path.c_str(), std::strerror(errno));
      open_failed = true;
      return false;
    }
    // Queued lines go first, so the file keeps the order in which the records arrived.
    for (const std::string& line : pending) std::fwrite(line.data(), 1, line.size(), file);
    pending.clear();
    std::fflush(file);
    return true;
  }
};

// Never destroyed: records may come from static destructors of other modules.
Logger& TheLogger() {
  static Logger* logger = new Logger;
  return *logger;
}

std::string FormatLine(const LogInfo& info, const std::string& text) {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // Milliseconds within the current second: 1234567 ms since the epoch gives 567, printed as .567.
  const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm_now{};
  localtime_r(&secs, &tm_now);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm_now);
  char head[96];
  std::snprintf(head, sizeof head, "%s.%03d [tid=%u][L%d]", stamp, static_cast<int>(millis), info.thread_id,
                info.level);
  std::string line = head;
  if (!info.tag.empty()) line += "[" + info.tag + "]";
  line += "[" + info.file + ":" + std::to_string(info.line) + "][" + info.function + "] ";
  // One record, one line.
  line.reserve(line.size() + text.size() + 1);
  // A line break in the text becomes a backslash followed by n (or r), so text with several lines
  // still yields exactly one line ending in a real newline.
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

}  // namespace

int GetLogLevel() {
  const char* value = std::getenv("PARLANE_LOG_LEVEL");
  // Unset, empty, partly numeric text such as "7x", and values outside -1000..1000 all give 6.
  if (!value || !*value) return 6;
  char* end = nullptr;
  errno = 0;
  long level = std::strtol(value, &end, 10);
  if (errno != 0 || *end != '\0' || level < -1000 || level > 1000) return 6;
  return static_cast<int>(level);
}

void PrintLog(const char* tag, const char* file, int line, const char* function, int level,
              const std::string& text) {
  Logger& logger = TheLogger();
  LogInfo info;
  info.tag = tag ? tag : "";
  info.file = file ? file : "";
  info.line = line;
  info.function = function ? function : "";
  info.level = level;
  info.thread_id = GetCurrentThreadId();

  // The list is copied under interceptors_mu and run without any lock held, so an interceptor may
  // itself log or add interceptors.
  std::vector<LogProcessInterceptor> interceptors;
  {
    std::lock_guard<std::mutex> lock(logger.interceptors_mu);
    interceptors = logger.interceptors;
  }
  std::string body = text;
  for (const LogProcessInterceptor& interceptor : interceptors) {
    // The first interceptor that returns true consumes the record, which is then neither formatted
    // nor written.
    if (interceptor && interceptor(info, body)) return;
  }
  // Formatting happens before mu is taken, so clock and string work stay outside the lock.
  const std::string record = FormatLine(info, body);

  std::lock_guard<std::mutex> lock(logger.mu);
  // After UnitializeLogger, records are dropped until SetLogDir runs again.
  if (logger.shut_down) return;
  if (logger.OpenLocked()) {
    std::fwrite(record.data(), 1, record.size(), logger.file);
    std::fflush(logger.file);
    return;
  }
  // Records are queued only while no folder is known. With a folder set but a file that cannot be
  // opened, they are dropped. At 4096 queued lines, the oldest is dropped to make room.
  if (logger.dir.empty()) {
    if (logger.pending.size() == kMaxPendingLines) logger.pending.pop_front();
    logger.pending.push_back(record);
  }
}

void SetLogPrefix(const std::string& prefix) {
  Logger& logger = TheLogger();
  std::lock_guard<std::mutex> lock(logger.mu);
  std::string clean;
  // Path separators become underscores, so "a/b" yields the prefix a_b and the file stays inside
  // the folder.
  for (char c : prefix) clean += (c == '/' || c == '\\') ? '_' : c;
  if (clean.empty()) clean = "parlane";
  // An unchanged prefix keeps the current file open.
  if (clean == logger.prefix) return;
  logger.prefix = clean;
  logger.CloseLocked();
}

void SetLogDir(const std::string& dir) {
  Logger& logger = TheLogger();
  std::lock_guard<std::mutex> lock(logger.mu);
  const std::string native = win32::NativePath(dir);
  // shut_down is cleared even when the folder is unchanged, so this call re-enables logging after
  // UnitializeLogger.
  logger.shut_down = false;
  if (native == logger.dir) return;
  // The new file is opened lazily, by the next record.
  logger.CloseLocked();
  logger.dir = native;
}

void AddLogProcessInterceptorFunction(LogProcessInterceptor interceptor) {
  if (!interceptor) return;
  Logger& logger = TheLogger();
  std::lock_guard<std::mutex> lock(logger.interceptors_mu);
  logger.interceptors.push_back(std::move(interceptor));
}

void UnitializeLogger() {
  Logger& logger = TheLogger();
  {
    std::lock_guard<std::mutex> lock(logger.interceptors_mu);
    logger.interceptors.clear();
  }
  std::lock_guard<std::mutex> lock(logger.mu);
  if (!logger.dir.empty()) logger.OpenLocked();  // records kept so far still reach the file
  logger.CloseLocked();
  // Lines still queued here are discarded, since no folder was ever set.
  logger.pending.clear();
  logger.dir.clear();
  logger.shut_down = true;
}

}  // namespace log
}  // namespace base
