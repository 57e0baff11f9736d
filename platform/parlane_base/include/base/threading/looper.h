// Task loopers: Main (the thread that called InitializeLoopers, inside its
// Win32 message loop), IO and File (threads of their own).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace base {
namespace threading {

class Looper {
 public:
  using Task = std::function<void()>;

  virtual ~Looper() = default;

  // Queues `task` to run once on this looper's thread, after every task
  // posted to it before. Only immediate posting exists: `delay_ms` and
  // `flags` must be 0. Answers false, and drops the task, when it is empty,
  // when either number is not 0, or when the looper has been stopped.
  virtual bool PostTask(Task task, std::int64_t delay_ms = 0, int flags = 0) = 0;
};

class LooperThread {
 public:
  // Creates the Main looper on the calling thread (whose message loop runs
  // its tasks) and starts the IO and File threads. False when the loopers
  // exist already or cannot be created.
  static bool InitializeLoopers(const std::string& name);

  // The loopers; empty before InitializeLoopers and after UnInitializeLoopers.
  static std::shared_ptr<Looper> MainLooper();
  static std::shared_ptr<Looper> IOLooper();
  static std::shared_ptr<Looper> FileLooper();

  // Stops the three loopers: a running task finishes, queued tasks are
  // dropped, the threads are joined. Later posts answer false.
  static void UnInitializeLoopers();
};

}  // namespace threading
}  // namespace base
