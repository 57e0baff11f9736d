// The framework thread: one thread with a message loop.
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "framework/host.h"

namespace framework {
namespace host {
namespace {

// This is set only inside Run, so it is true on the loop's thread for the thread's whole life,
// even after the loop has ended.
thread_local bool t_on_framework_thread = false;

class FrameworkLooperImpl : public base::threading::Looper {
 public:
  bool PostTask(Task task, std::int64_t delay_ms, int flags) override {
    // Only immediate tasks with no flags are accepted. A delayed or flagged task is refused, not
    // queued.
    if (!task || delay_ms != 0 || flags != 0) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // While the loop drains at a stop, only its own tasks may still queue
      // work (an answer they post must not be lost); nobody else may.
      if (ended_ || (stopping_ && !t_on_framework_thread)) return false;
      queue_.push_back(std::move(task));
    }
    cv_.notify_all();
    return true;
  }

  void Run() {
    t_on_framework_thread = true;
    ::pthread_setname_np(::pthread_self(), "framework");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      // The loop wakes for a new task or for a stop. It breaks only once the queue is empty, so
      // tasks queued before the stop still run.
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;  // stopping, and everything ran
      Task task = std::move(queue_.front());
      queue_.pop_front();
      // busy_ tells WaitIdle that a popped task is still running, so an empty queue alone does not
      // count as idle.
      busy_ = true;
      lock.unlock();
      task();
      task = nullptr;  // the task's captures go on this thread too
      lock.lock();
      busy_ = false;
      // Wakes WaitIdle callers once the last queued task has finished.
      if (queue_.empty()) cv_.notify_all();
    }
    // From here on, PostTask refuses every task, even one posted from this thread.
    ended_ = true;
    cv_.notify_all();
  }

  void RequestStop() {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }

  bool WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns true if the loop became idle or ended within the timeout, and false if the timeout
    // ran out.
    return cv_.wait_for(lock, timeout, [&] { return ended_ || (queue_.empty() && !busy_); });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  bool ended_ = false;
};

struct ThreadState {
  std::mutex mu;
  std::shared_ptr<FrameworkLooperImpl> looper;
  std::thread thread;
};

ThreadState& Thread() {
  static ThreadState* state = new ThreadState;  // outlives every static object
  return *state;
}

std::shared_ptr<FrameworkLooperImpl> CurrentLooper() {
  std::lock_guard<std::mutex> lock(Thread().mu);
  return Thread().looper;
}

}  // namespace

bool StartFrameworkThread() {
  ThreadState& state = Thread();
  std::lock_guard<std::mutex> lock(state.mu);
  // A second start fails while a looper is installed. The looper is cleared only at the end of
  // StopFrameworkThread.
  if (state.looper) return false;
  auto looper = std::make_shared<FrameworkLooperImpl>();
  try {
    // The lambda holds its own shared reference, so the looper lives as long as the thread runs.
    state.thread = std::thread([looper] { looper->Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  state.looper = looper;
  return true;
}

void StopFrameworkThread() {
  // On the loop's own thread this returns at once, because the thread cannot join itself.
  if (t_on_framework_thread) return;
  ThreadState& state = Thread();
  std::shared_ptr<FrameworkLooperImpl> looper;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    looper = state.looper;  // stays reachable for the tasks that drain
    thread = std::move(state.thread);
  }
  if (!looper) return;
  looper->RequestStop();
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(state.mu);
  // StartFrameworkThread refuses to start a new thread until this reset has happened.
  if (state.looper == looper) state.looper.reset();
}

std::shared_ptr<base::threading::Looper> FrameworkLooper() { return CurrentLooper(); }

bool IsFrameworkThread() { return t_on_framework_thread; }

bool PostTask(base::threading::Looper::Task task) {
  auto looper = CurrentLooper();
  return looper && looper->PostTask(std::move(task), 0, 0);
}

bool RunOnFrameworkThread(const std::function<void()>& task) {
  // On the framework thread the task runs inline, so the call never waits on a queue that only
  // this thread drains.
  if (t_on_framework_thread) {
    task();
    return true;
  }
  auto looper = CurrentLooper();
  if (!looper) return false;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  // The task is captured by reference. This works because the call below waits until the posted
  // task has run.
  if (!looper->PostTask([&task, done] {
        task();
        done->set_value();
      }, 0, 0)) {
    // Refused while the loop is stopping or after it ended, and the task has not run.
    return false;
  }
  finished.wait();
  return true;
}

bool WaitUntilIdle(std::chrono::milliseconds timeout) {
  // The loop's own thread can never see its loop idle while it waits, so the call returns false.
  if (t_on_framework_thread) return false;
  auto looper = CurrentLooper();
  return looper && looper->WaitIdle(timeout);
}

void RunInFramework(const std::function<void()>& task) {
  // If there is no looper or it refuses the task, the task runs on the caller's thread.
  if (!RunOnFrameworkThread(task)) task();
}

}  // namespace host
}  // namespace framework
