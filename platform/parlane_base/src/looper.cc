/*
 * Provides three process-wide task loopers. The Main looper runs its tasks through the message
 * loop of the thread that initialised it, while the IO and File loopers each own a worker thread.
 * InitializeLoopers publishes all three or none. The accessors hand out shared pointers, and
 * UnInitializeLoopers takes the loopers out of the registry before stopping them. Each looper runs
 * its tasks one at a time in posting order, and accepts only tasks with no delay and no flags.
 * Stopping discards queued tasks unrun, and any post after a stop fails.
 */
#include "base/threading/looper.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "windows.h"

namespace base {
namespace threading {
namespace {

// A looper with a thread of its own (IO, File).
class ThreadLooper : public Looper, public std::enable_shared_from_this<ThreadLooper> {
 public:
  explicit ThreadLooper(std::string thread_name) : thread_name_(std::move(thread_name)) {}

  // The object must be owned by a shared_ptr, because shared_from_this needs one. Returns false
  // when the thread cannot be created.
  bool Start() {
    try {
      // The thread keeps the looper alive until it has left its loop, so a
      // looper stopped from one of its own tasks is not freed under it.
      thread_ = std::thread(&ThreadLooper::Run, shared_from_this());
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  bool PostTask(Task task, std::int64_t delay_ms, int flags) override {
    // Delayed or flagged tasks are refused, not kept for later.
    if (!task || delay_ms != 0 || flags != 0) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return false;
      queue_.push_back(std::move(task));
    }
    // The worker is notified after the lock is released, so it does not wake only to block on mu_.
    cv_.notify_one();
    return true;
  }

  void Stop() {
    std::deque<Task> dropped;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      // Queued tasks are moved out under the lock, so their destructors run after mu_ is released.
      dropped.swap(queue_);
    }
    cv_.notify_all();
    if (thread_.joinable()) {
      // A thread cannot join itself (join would throw), so a stop issued from one of the looper's
      // own tasks detaches instead. Run's shared pointer keeps the object alive until its loop
      // ends.
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
    // `dropped` is destroyed here, on the stopping thread, never run.
  }

 private:
  static void Run(std::shared_ptr<ThreadLooper> self) {
    ::pthread_setname_np(::pthread_self(), self->thread_name_.substr(0, 15).c_str());
    for (;;) {
      Task task;
      {
        std::unique_lock<std::mutex> lock(self->mu_);
        self->cv_.wait(lock, [&] { return self->stopping_ || !self->queue_.empty(); });
        // Once stopping is set, the loop exits without taking another task.
        if (self->stopping_) break;
        task = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      // The task runs outside the lock, so it may post to or stop this same looper.
      task();
    }
  }

  const std::string thread_name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// A message number in the application-private WM_APP range, handled only by this window class.
constexpr UINT kRunTaskMessage = WM_APP + 0x2B1;
const wchar_t kWindowClass[] = L"ParlaneBaseMainLooper";

class MainThreadLooper;

// Message-only windows of the main loopers, for their window procedure.
struct WindowRegistry {
  std::mutex mu;
  // Weak pointers, so an entry never keeps its looper alive. WndProc uses the map to find the
  // looper a message belongs to.
  std::map<HWND, std::weak_ptr<MainThreadLooper>> windows;
  bool class_registered = false;
};

WindowRegistry& Windows() {
  static WindowRegistry* registry = new WindowRegistry;
  return *registry;
}

// The Main looper: each task is one message to a message-only window of the
// thread that created it, so tasks run inside that thread's message loop.
class MainThreadLooper : public Looper, public std::enable_shared_from_this<MainThreadLooper> {
 public:
  // Registers the window class once per process, then creates a message-only window (HWND_MESSAGE)
  // on the calling thread, whose message loop then runs the tasks. The registry entry locks only
  // if the looper is owned by a shared_ptr.
  bool Create() {
    WindowRegistry& registry = Windows();
    {
      std::lock_guard<std::mutex> lock(registry.mu);
      if (!registry.class_registered) {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &MainThreadLooper::WndProc;
        wc.lpszClassName = kWindowClass;
        if (!RegisterClassExW(&wc)) return false;
        registry.class_registered = true;
      }
    }
    hwnd_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!hwnd_) return false;
    std::lock_guard<std::mutex> lock(registry.mu);
    registry.windows[hwnd_] = weak_from_this();
    return true;
  }

  // Each task gets one message, and each message makes RunOne take one task from the front, so
  // tasks run in posting order. If the post fails, the task is not queued.
  bool PostTask(Task task, std::int64_t delay_ms, int flags) override {
    if (!task || delay_ms != 0 || flags != 0) return false;
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ || !hwnd_) return false;
    // The message goes first: its handler needs mu_ to take the task, so it
    // cannot overtake the push below.
    if (!PostMessageW(hwnd_, kRunTaskMessage, 0, 0)) return false;
    queue_.push_back(std::move(task));
    return true;
  }

  void Stop() {
    std::deque<Task> dropped;
    HWND hwnd = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      dropped.swap(queue_);
      hwnd = hwnd_;
      hwnd_ = nullptr;
    }
    // The registry entry is removed first, so a message still delivered finds no looper. Win32
    // destroys a window only from the thread that created it, so destruction takes effect when
    // Stop runs on that thread.
    if (hwnd) {
      {
        std::lock_guard<std::mutex> lock(Windows().mu);
        Windows().windows.erase(hwnd);
      }
      DestroyWindow(hwnd);
    }
  }

 private:
  // Does nothing when stopped or when the queue is empty. This covers messages still in flight
  // after Stop discarded their tasks.
  void RunOne() {
    Task task;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_ || queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg != kRunTaskMessage) return DefWindowProcW(hwnd, msg, wparam, lparam);
    std::shared_ptr<MainThreadLooper> looper;
    {
      std::lock_guard<std::mutex> lock(Windows().mu);
      auto it = Windows().windows.find(hwnd);
      if (it != Windows().windows.end()) looper = it->second.lock();
    }
    // The registry lock is released before RunOne, so a task may stop the looper even though Stop
    // takes that same lock.
    if (looper) looper->RunOne();
    return 0;
  }

  std::mutex mu_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  HWND hwnd_ = nullptr;
};

// The published loopers. mu guards only these pointers, not the loopers themselves.
struct Loopers {
  std::mutex mu;
  std::shared_ptr<MainThreadLooper> main;
  std::shared_ptr<ThreadLooper> io;
  std::shared_ptr<ThreadLooper> file;
};

// Never destroyed: UnInitializeLoopers may run from static destructors.
Loopers& TheLoopers() {
  static Loopers* loopers = new Loopers;
  return *loopers;
}

}  // namespace

bool LooperThread::InitializeLoopers(const std::string& name) {
  Loopers& loopers = TheLoopers();
  std::lock_guard<std::mutex> lock(loopers.mu);
  // A second initialisation fails and leaves the existing loopers untouched.
  if (loopers.main) return false;
  auto main = std::make_shared<MainThreadLooper>();
  if (!main->Create()) {
    main->Stop();
    return false;
  }
  // Worker threads are named from `name`: "App" gives App.IO and App.File.
  auto io = std::make_shared<ThreadLooper>(name + ".IO");
  auto file = std::make_shared<ThreadLooper>(name + ".File");
  // Stopping a looper whose thread never started only marks it as stopping, so all three can be
  // stopped whichever Start failed.
  if (!io->Start() || !file->Start()) {
    file->Stop();
    io->Stop();
    main->Stop();
    return false;
  }
  loopers.main = std::move(main);
  loopers.io = std::move(io);
  loopers.file = std::move(file);
  return true;
}

// Returns a copy, so a caller keeps the looper alive after UnInitializeLoopers, though posting to
// it then fails.
std::shared_ptr<Looper> LooperThread::MainLooper() {
  std::lock_guard<std::mutex> lock(TheLoopers().mu);
  return TheLoopers().main;
}

std::shared_ptr<Looper> LooperThread::IOLooper() {
  std::lock_guard<std::mutex> lock(TheLoopers().mu);
  return TheLoopers().io;
}

std::shared_ptr<Looper> LooperThread::FileLooper() {
  std::lock_guard<std::mutex> lock(TheLoopers().mu);
  return TheLoopers().file;
}

void LooperThread::UnInitializeLoopers() {
  // The loopers are moved out under the registry lock and stopped only after it is released.
  // Joining the workers while holding it would block any of their tasks that call an accessor.
  std::shared_ptr<class MainThreadLooper> main;
  std::shared_ptr<ThreadLooper> io;
  std::shared_ptr<ThreadLooper> file;
  {
    Loopers& loopers = TheLoopers();
    std::lock_guard<std::mutex> lock(loopers.mu);
    main = std::move(loopers.main);
    io = std::move(loopers.io);
    file = std::move(loopers.file);
  }
  // The File and IO workers are joined before the Main looper's window is destroyed.
  if (file) file->Stop();
  if (io) io->Stop();
  if (main) main->Stop();
}

}  // namespace threading
}  // namespace base
