// The SDK's own file logger.
//
// A log site builds a Tally::LogMessage on its own thread and streams values
// into it; when the message goes out of scope it is queued to the
// process-wide Tally::Logger. One worker thread writes the queued records in
// batches as UTF-8 lines and moves the file to a single ".bak" generation when
// it grows past 8,388,608 bytes. Log sites never wait for the disk.
//
//   TALLY_LOG_ERROR("src\\report\\storage", "RequestStorage::Init", 125) << "db init error:" << text;
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

// Levels: 0 and 1 are written "Info", 2 "Warn", 3 "Error".
#define TALLY_LOG(level, file, function, line) ::Tally::LogMessage((level), (file), (function), (line))
#define TALLY_LOG_INFO(file, function, line) TALLY_LOG(1, file, function, line)
#define TALLY_LOG_WARN(file, function, line) TALLY_LOG(2, file, function, line)
#define TALLY_LOG_ERROR(file, function, line) TALLY_LOG(3, file, function, line)

namespace Tally {

// Streams a 32-bit value as "0x%08X".
struct Hex {
  explicit Hex(uint32_t v) : value(v) {}
  uint32_t value;
};

// The local time of one record.
struct LogTime {
  int32_t year = 0;
  int32_t month = 0;        // 1-12
  int32_t day_of_week = 0;  // 1 (Sunday) - 7
  int32_t day = 0;          // of the month
  int32_t day_of_year = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
  int64_t ms_since_epoch = 0;  // UTC
  int32_t filled = 0;
};

// One queued record.
struct LogItem {
  int32_t level = 0;
  char file[260] = "";      // cut to 259 characters
  char function[260] = "";  // cut to 259 characters
  int32_t line = 0;
  uint32_t thread_id = 0;
  std::wstring text;
  LogTime time;
};

// One log statement; queued to the logger when it is destroyed (dropped once
// the logger has stopped at process exit).
class LogMessage {
 public:
  LogMessage(int32_t level, const char* file, const char* function, int32_t line);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  LogMessage& operator<<(const std::string& v);   // UTF-8
  LogMessage& operator<<(const std::wstring& v);
  LogMessage& operator<<(int8_t v);
  LogMessage& operator<<(int32_t v);
  LogMessage& operator<<(uint32_t v);
  LogMessage& operator<<(float v);                // eight decimals
  LogMessage& operator<<(double v);               // eight decimals
  LogMessage& operator<<(const char* v);          // UTF-8
  LogMessage& operator<<(Hex v);
  LogMessage& operator<<(const wchar_t* v);
  LogMessage& operator<<(int64_t v);
  LogMessage& operator<<(uint64_t v);
  LogMessage& operator<<(bool v);                 // "true" / "false"
  // Any other integer type (long long, short, unsigned char ...) in decimal.
  template <typename T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
  LogMessage& operator<<(T v) {
    if (std::is_signed<T>::value) return *this << static_cast<int64_t>(v);
    return *this << static_cast<uint64_t>(v);
  }

  const std::wstring& text() const { return text_; }

 private:
  LogMessage& AppendNumber(const char* format, ...) __attribute__((format(printf, 2, 3)));

  int32_t level_;
  std::wstring text_;
  const char* file_;
  const char* function_;
  int32_t line_;
  uint32_t thread_id_;
};

class Logger {
 public:
  // Size above which the file is moved to its ".bak" generation.
  static constexpr int64_t kRotateSize = 8388608;

  // The process-wide logger, created on first use with the default path
  // ("tally_report.log" beside the executable) and stopped at process exit:
  // its worker then writes what is queued and a last " End..." line.
  static Logger& GetInstance();

  // A logger of its own (the process-wide one is GetInstance()). Destroying
  // it stops it as the process exit stops the process-wide one.
  Logger();
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Configures the path once (a later non-empty path is ignored; an empty
  // one keeps the current path) and starts the worker.
  void Init(std::wstring path);
  // Starts the worker (only the first call does) and logs "Start...".
  void Start();
  void Log(int32_t level, const char* file, const char* function, int32_t line, uint32_t thread_id,
           const std::wstring& text);
  // Waits until the worker has written what was queued before the call;
  // returns at once when there is no running worker.
  void Flush();
  // Ends the worker after it has written what is queued and its " End..."
  // line, waiting for that at most `wait_ms`; records logged afterwards are
  // dropped.
  void Stop(int wait_ms = 2000);

  std::wstring path() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The executable's folder (no trailing backslash).
std::wstring GetModuleDirectory();
// Moves `path` to `path` + ".bak", replacing an earlier backup.
void RotateFile(const std::wstring& path);

}  // namespace Tally
