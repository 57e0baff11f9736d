/*
 * Asynchronous file logger: a LogMessage gathers one record's text as wide characters on the
 * caller's thread and, when destroyed, hands it to Logger::Log, which stamps the time, copies it
 * into a LogItem and queues it in the shared State. A detached worker (Run) takes the whole queue
 * in one lock, writes it as UTF-8 lines outside the lock, moves the file to ".bak" past
 * kRotateSize, and publishes flush tickets that Flush waits on. Stop marks the state stopped and
 * waits, bounded, for the worker to write the rest and an " End..." line. The process-wide logger
 * is never freed and is stopped by a static ExitStop at exit.
 */
#include "utils/log/log.h"

#include <win32_native.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "utils/tallyutils.h"

namespace Tally {

namespace {

// Start's own "Start..." record names this as its file; BaseName keeps only the part after the
// last backslash.
constexpr char kLogFile[] = "src\\report\\utils\\log\\log";
// Joined to the executable's folder by the constructor unless Init supplies a path first.
constexpr wchar_t kDefaultFileName[] = L"tally_report.log";

// Set once the process-wide logger has stopped at process exit. A plain
// atomic with constant initialisation: it stays readable while the process
// tears down its static objects.
std::atomic<bool> g_stopped{false};

// Levels 0 and 1 both print "Info"; any level outside 0-3 prints an empty name, so the header
// shows "[]".
const char* LevelName(int32_t level) {
  static const char* const kNames[] = {"Info", "Info", "Warn", "Error"};
  return level >= 0 && level < 4 ? kNames[level] : "";
}

// Formats into `out`, cutting what does not fit (the cut is intended).
void FormatCut(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(out, size, format, args);
  va_end(args);
}

// Fills one of LogItem's fixed 260-byte fields: at most 259 bytes plus the NUL, and an empty
// string for null.
void CopyCut(char (&out)[260], const char* in) {
  if (in == nullptr) {
    out[0] = '\0';
    return;
  }
  const size_t n = std::min(std::strlen(in), sizeof(out) - 1);
  std::memcpy(out, in, n);
  out[n] = '\0';
}

// Only backslashes count as separators; a name without one is returned whole.
const char* BaseName(const char* file) {
  const char* slash = std::strrchr(file, '\\');
  return slash != nullptr ? slash + 1 : file;
}

// Ticks are 100 ns units, e.g. 12,345,678,901 ticks give 1234 seconds for the local-time split,
// ms_since_epoch 1,234,567 and millisecond 567.
LogTime Now() {
  LogTime t;
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since_epoch).count();
  const __time64_t seconds = ticks / 10000000;
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  _localtime64_s(&local, &seconds);
  t.ms_since_epoch = ticks / 10000;
  // tm_year counts from 1900 and tm_mon from 0; day_of_week is shifted to 1-based, while
  // day_of_year keeps tm_yday's 0-based count.
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day_of_week = local.tm_wday + 1;
  t.day = local.tm_mday;
  t.day_of_year = local.tm_yday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  t.millisecond = static_cast<int32_t>(t.ms_since_epoch % 1000);
  t.filled = 1;
  return t;
}

// Fixed-width fields, with the milliseconds after a colon rather than a dot.
void WriteTime(std::ofstream& out, const LogTime& t) {
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  out << stamp;
}

// Returns -1 when the attributes cannot be read, so the final size check never rotates a missing
// file.
int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Lines end in CR LF; the stream is binary so that the bytes are the same
// wherever it runs.
constexpr std::ios::openmode kAppend = std::ios::out | std::ios::app | std::ios::binary;
// Used to reopen after a rotation: the old file has been moved away, so writing starts on an empty
// file.
constexpr std::ios::openmode kTruncate = std::ios::out | std::ios::trunc | std::ios::binary;

}  // namespace

// Everything the worker uses lives here, shared between the logger and its
// worker: it outlives whichever of the two lets go last, so the worker never
// touches destroyed state.
struct Logger::State {
  // Guards every field below; the worker holds it only to swap out the queue and to publish its
  // progress.
  std::mutex mutex;
  std::condition_variable wake;  // records, flush requests, stop
  std::condition_variable done;  // flushes completed, worker ended
  // Records are owned here until the worker swaps the whole deque out.
  std::deque<std::unique_ptr<LogItem>> queue;
  std::wstring path;
  // Set by the first Init with a non-empty path; a later Init cannot change the path.
  bool path_set = false;
  // started, stopped and ended only ever go from false to true, so a stopped logger cannot be
  // started again.
  bool started = false;
  bool stopped = false;
  bool ended = false;
  // Flush tickets: each Flush increments flush_requested, and the worker stores into flush_done
  // the value it saw when it took its batch.
  uint64_t flush_requested = 0;
  uint64_t flush_done = 0;
};

namespace {

// Each line is flushed on its own, and each item is freed as soon as it is written, so a large
// batch does not stay in memory twice.
void WriteBatch(std::ofstream& out, std::deque<std::unique_ptr<LogItem>>& items) {
  for (auto& item : items) {
    WriteTime(out, item->time);
    char header[512];
    FormatCut(header, sizeof(header), " [tid=%d][%s][%s:%s@:%d] ", static_cast<int>(item->thread_id),
                  LevelName(item->level), BaseName(item->file), item->function, item->line);
    // The header is cut at 511 bytes; the message text is converted to UTF-8 per record and is not
    // cut.
    out << header << utils::Utf16ToUtf8(item->text.c_str(), static_cast<int>(item->text.size())) << "\r\n";
    out.flush();
    item.reset();
  }
  items.clear();
}

// The State and the path are taken by value, so the detached thread keeps its own reference after
// the Logger is gone.
void Run(std::shared_ptr<Logger::State> state, std::wstring path) {
  // Append mode: a new process continues the existing file until it outgrows kRotateSize.
  std::ofstream out(win32::NativePath(path), kAppend);
  for (;;) {
    std::deque<std::unique_ptr<LogItem>> batch;
    uint64_t flush_ticket;
    bool stop;
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      // Wakes for records, flush requests or stop; the 1-second timeout only re-checks the
      // condition and loops.
      while (!state->stopped && state->queue.empty() && state->flush_requested == state->flush_done) {
        state->wake.wait_for(lock, std::chrono::milliseconds(1000));
      }
      // The swap empties the shared queue in one step, so log sites wait only for the swap, never
      // for the disk.
      batch.swap(state->queue);
      // Read in the same lock as the swap: any Flush with a ticket up to this value queued its
      // records before the swap, so they are in this batch.
      flush_ticket = state->flush_requested;
      stop = state->stopped;
    }
    WriteBatch(out, batch);
    // A negative position (no file) means no check.
    if (!stop && out.tellp() > Logger::kRotateSize) {
      out.close();
      RotateFile(path);
      // Clears the error flags left on the stream so the reopen can succeed.
      out.clear();
      out.open(win32::NativePath(path), kTruncate);
    }
    // A flush is complete once its records are written and the file rotated.
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Published even for an empty batch, which lets a Flush with nothing queued return.
      state->flush_done = flush_ticket;
    }
    state->done.notify_all();
    // Log refuses records once stopped is set, so the batch taken together with stop holds
    // everything still queued.
    if (stop) break;
  }
  WriteTime(out, Now());
  out << " End...\r\n";
  out.close();
  // The stream is closed here, so the size is read from the file on disk.
  if (FileSize(path) > Logger::kRotateSize) RotateFile(path);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Lets Stop and any waiting Flush return.
    state->ended = true;
  }
  state->done.notify_all();
}

}  // namespace

// ----------------------------------------------------------------- LogMessage

LogMessage::LogMessage(int32_t level, const char* file, const char* function, int32_t line)
    : level_(level), file_(file), function_(function), line_(line), thread_id_(GetCurrentThreadId()) {
  text_.reserve(512);
}

// After the exit stop, g_stopped keeps the destructor from reaching GetInstance at all, so the
// record is dropped.
LogMessage::~LogMessage() {
  if (g_stopped.load()) return;
  Logger::GetInstance().Log(level_, file_, function_, line_, thread_id_, text_);
}

LogMessage& LogMessage::AppendNumber(const char* format, ...) {
  // Numbers are formatted into 32 characters; longer output is cut.
  char buffer[32];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  for (const char* p = buffer; *p != '\0'; ++p) text_.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
  return *this;
}

LogMessage& LogMessage::operator<<(const std::string& v) {
  text_ += utils::Utf8ToUtf16(v.data(), static_cast<int>(v.size()));
  return *this;
}
LogMessage& LogMessage::operator<<(const std::wstring& v) {
  text_ += v;
  return *this;
}
LogMessage& LogMessage::operator<<(int8_t v) { return AppendNumber("%d", static_cast<int>(v)); }
LogMessage& LogMessage::operator<<(int32_t v) { return AppendNumber("%d", v); }
LogMessage& LogMessage::operator<<(uint32_t v) { return AppendNumber("%u", v); }
LogMessage& LogMessage::operator<<(float v) { return AppendNumber("%0.8f", static_cast<double>(v)); }
LogMessage& LogMessage::operator<<(double v) { return AppendNumber("%0.8f", v); }
LogMessage& LogMessage::operator<<(const char* v) {
  // Length -1 converts up to the NUL; a null pointer appends nothing.
  if (v != nullptr) text_ += utils::Utf8ToUtf16(v, -1);
  return *this;
}
LogMessage& LogMessage::operator<<(Hex v) { return AppendNumber("0x%08X", v.value); }
LogMessage& LogMessage::operator<<(const wchar_t* v) {
  if (v != nullptr) text_ += v;
  return *this;
}
LogMessage& LogMessage::operator<<(int64_t v) { return AppendNumber("%lld", static_cast<long long>(v)); }
LogMessage& LogMessage::operator<<(uint64_t v) { return AppendNumber("%llu", static_cast<unsigned long long>(v)); }
LogMessage& LogMessage::operator<<(bool v) {
  text_ += v ? L"true" : L"false";
  return *this;
}

// --------------------------------------------------------------------- Logger

namespace {

// Stops the process-wide logger when static objects are destroyed at exit.
struct ExitStop {
  explicit ExitStop(Logger* logger) : logger(logger) {}
  // g_stopped is set before Stop so that records built from now on skip the logger entirely.
  ~ExitStop() {
    g_stopped.store(true);
    logger->Stop();
  }
  Logger* logger;
};

}  // namespace

Logger& Logger::GetInstance() {
  // Never freed: log sites on other threads may still reach it while the
  // process ends; from then on their records are dropped.
  static Logger* const logger = new Logger();
  // Constructed after the logger exists, so static destruction at exit stops the logger through
  // it.
  static ExitStop exit_stop(logger);
  return *logger;
}

Logger::Logger() : state_(std::make_shared<State>()) {
  state_->path = GetModuleDirectory() + L"\\" + kDefaultFileName;
}

// Waits up to the default 2000 ms; if the worker is slower, it keeps running on the State it
// shares.
Logger::~Logger() { Stop(); }

void Logger::Init(std::wstring path) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Only a non-empty path given before the first start and before any earlier Init is taken;
    // Start is called either way.
    if (!path.empty() && !state_->path_set && !state_->started) {
      state_->path_set = true;
      state_->path = std::move(path);
    }
  }
  Start();
}

void Logger::Start() {
  std::wstring path;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // A second Start and any Start after Stop do nothing.
    if (state_->started || state_->stopped) return;
    state_->started = true;
    path = state_->path;
  }
  // Detached: no join is needed, Stop's bounded wait on ended is the only synchronisation with its
  // end.
  std::thread(Run, state_, path).detach();
  Log(0, kLogFile, "Tally::Logger::Start", 101, GetCurrentThreadId(), L"Start...");
}

void Logger::Log(int32_t level, const char* file, const char* function, int32_t line, uint32_t thread_id,
                 const std::wstring& text) {
  // The item is built and timestamped outside the lock, so the time is that of the Log call and
  // callers contend only for the push.
  auto item = std::make_unique<LogItem>();
  item->level = level;
  CopyCut(item->file, file);
  CopyCut(item->function, function);
  item->line = line;
  item->thread_id = thread_id;
  item->text = text;
  item->time = Now();
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // After Stop the prepared item is simply freed.
    if (state_->stopped) return;
    state_->queue.push_back(std::move(item));
  }
  state_->wake.notify_one();
}

void Logger::Flush() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // With no worker, or one that has already ended, there is nothing to wait for.
  if (!state_->started || state_->ended) return;
  const uint64_t ticket = ++state_->flush_requested;
  state_->wake.notify_one();
  // No timeout: returns when the worker publishes this ticket or ends.
  state_->done.wait(lock, [&] { return state_->flush_done >= ticket || state_->ended; });
}

void Logger::Stop(int wait_ms) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->stopped = true;
  // Records queued before any Start would never be written, so they are discarded; stopped stays
  // set, so Start no longer runs.
  if (!state_->started) {
    state_->queue.clear();
    return;
  }
  state_->wake.notify_one();
  // Returns after wait_ms even if the worker has not ended; the worker then goes on writing on its
  // own.
  state_->done.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return state_->ended; });
}

// Returns a copy taken under the lock.
std::wstring Logger::path() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->path;
}

// ------------------------------------------------------------------- helpers

std::wstring GetModuleDirectory() {
  // A null module handle names the executable; the name after the last backslash is cut off, e.g.
  // C:\app\run.exe gives C:\app.
  wchar_t module[MAX_PATH] = L"";
  wchar_t full[MAX_PATH] = L"";
  GetModuleFileNameW(nullptr, module, MAX_PATH);
  GetFullPathNameW(module, MAX_PATH, full, nullptr);
  std::wstring dir(full);
  const size_t slash = dir.rfind(L'\\');
  if (slash != std::wstring::npos) dir.resize(slash);
  return dir;
}

// Any earlier backup is deleted first because MoveFileW does not replace an existing target; if
// the log file is missing, the move has no effect.
void RotateFile(const std::wstring& path) {
  const std::wstring backup = path + L".bak";
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(backup.c_str(), GetFileExInfoStandard, &data)) DeleteFileW(backup.c_str());
  MoveFileW(path.c_str(), backup.c_str());
}

}  // namespace Tally
