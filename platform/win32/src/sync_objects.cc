// Events, waits, alertable sleeps and APCs. See win32_sync.h.
//
// One process-wide mutex guards every event state, every waiter list and every
// thread's APC queue. Each thread that waits has its own condition variable;
// whatever can end a wait (an event set, a thread ending, an APC queued)
// notifies exactly the threads registered as waiting on it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "win32_handle.h"
#include "win32_sync.h"

namespace {

std::mutex& SyncMutex() {
  // Never destroyed: threads may still end (and clean up) during exit.
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

struct ThreadState {
  explicit ThreadState(DWORD id) : thread_id(id) {}
  const DWORD thread_id;
  std::condition_variable cv;
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> apcs;
  bool ended = false;
  std::vector<ThreadState*> end_waiters;  // threads waiting for this one to end
};

std::unordered_map<DWORD, std::weak_ptr<ThreadState>>& Threads() {
  static auto* threads = new std::unordered_map<DWORD, std::weak_ptr<ThreadState>>;
  return *threads;
}

void Notify(const std::vector<ThreadState*>& waiters) {
  for (ThreadState* w : waiters) w->cv.notify_one();
}

// The calling thread's state, created on first use and marked ended (waking
// whoever waits on the thread) when the thread ends.
struct ThreadHolder {
  std::shared_ptr<ThreadState> state;
  ~ThreadHolder() {
    if (!state) return;
    std::lock_guard<std::mutex> lock(SyncMutex());
    state->ended = true;
    state->apcs.clear();
    Notify(state->end_waiters);
    auto it = Threads().find(state->thread_id);
    if (it != Threads().end() && it->second.lock() == state) Threads().erase(it);
  }
};
thread_local ThreadHolder t_self;

ThreadState* Self() {
  if (!t_self.state) {
    auto state = std::make_shared<ThreadState>(GetCurrentThreadId());
    std::lock_guard<std::mutex> lock(SyncMutex());
    Threads()[state->thread_id] = state;
    t_self.state = std::move(state);
  }
  return t_self.state.get();
}

// Everything a wait can wait on. All members are used under SyncMutex().
class Waitable : public win32::KernelObject {
 public:
  virtual bool Signalled() const = 0;
  // A satisfied wait takes the signal (auto-reset events).
  virtual void Consume() {}
  virtual std::vector<ThreadState*>& Waiters() = 0;
};

class Event : public Waitable {
 public:
  Event(bool manual_reset, bool signalled) : manual_reset_(manual_reset), signalled_(signalled) {}
  bool Signalled() const override { return signalled_; }
  void Consume() override {
    if (!manual_reset_) signalled_ = false;
  }
  std::vector<ThreadState*>& Waiters() override { return waiters_; }
  void Set(bool signalled) {
    signalled_ = signalled;
    if (signalled) Notify(waiters_);
  }

 private:
  const bool manual_reset_;
  bool signalled_;
  std::vector<ThreadState*> waiters_;
};

class ThreadObject : public Waitable {
 public:
  explicit ThreadObject(std::shared_ptr<ThreadState> state) : state_(std::move(state)) {}
  bool Signalled() const override { return state_->ended; }
  std::vector<ThreadState*>& Waiters() override { return state_->end_waiters; }
  ThreadState* state() const { return state_.get(); }

 private:
  std::shared_ptr<ThreadState> state_;
};

void RemoveOne(std::vector<ThreadState*>& list, ThreadState* who) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == who) {
      list.erase(it);
      return;
    }
  }
}

// In an alertable wait, runs every APC queued to the calling thread; the lock
// is released meanwhile and held again on return. True when it ran any: the
// wait then ends with WAIT_IO_COMPLETION.
bool RanApcs(bool alertable, ThreadState* self, std::unique_lock<std::mutex>& lock) {
  if (!alertable || self->apcs.empty()) return false;
  std::deque<std::pair<PAPCFUNC, ULONG_PTR>> calls;
  calls.swap(self->apcs);
  lock.unlock();
  for (const auto& call : calls) call.first(call.second);
  lock.lock();
  return true;
}

using Clock = std::chrono::steady_clock;

// Sleeps until the thread is notified or the deadline passes (no deadline
// for INFINITE).
void Block(ThreadState* self, std::unique_lock<std::mutex>& lock, DWORD milliseconds, Clock::time_point deadline) {
  if (milliseconds == INFINITE) {
    self->cv.wait(lock);
  } else {
    self->cv.wait_until(lock, deadline);
  }
}

DWORD Wait(DWORD count, const HANDLE* handles, bool wait_all, DWORD milliseconds, bool alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = win32::LookupHandleAs<Waitable>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (wait_all) {
      for (const auto& earlier : objects) {
        if (earlier == object) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    objects.push_back(std::move(object));
  }
  ThreadState* self = Self();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

  std::unique_lock<std::mutex> lock(SyncMutex());
  for (;;) {
    if (RanApcs(alertable, self, lock)) return WAIT_IO_COMPLETION;
    if (wait_all) {
      bool all = true;
      for (const auto& o : objects) all = all && o->Signalled();
      if (all) {
        for (const auto& o : objects) o->Consume();
        return WAIT_OBJECT_0;
      }
    } else {
      for (DWORD i = 0; i < count; ++i) {
        if (objects[i]->Signalled()) {
          objects[i]->Consume();
          return WAIT_OBJECT_0 + i;
        }
      }
    }
    if (milliseconds != INFINITE && Clock::now() >= deadline) return WAIT_TIMEOUT;
    for (const auto& o : objects) o->Waiters().push_back(self);
    Block(self, lock, milliseconds, deadline);
    for (const auto& o : objects) RemoveOne(o->Waiters(), self);
  }
}

}  // namespace

extern "C" HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCWSTR name) {
  if (name != nullptr && name[0] != L'\0') {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE handle = win32::RegisterHandle(std::make_shared<Event>(manual_reset != FALSE, initial_state != FALSE));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

static BOOL SetEventState(HANDLE handle, bool signalled) {
  auto event = win32::LookupHandleAs<Event>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(SyncMutex());
  event->Set(signalled);
  return TRUE;
}

extern "C" BOOL SetEvent(HANDLE event) { return SetEventState(event, true); }

extern "C" BOOL ResetEvent(HANDLE event) { return SetEventState(event, false); }

extern "C" DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return Wait(1, &handle, false, milliseconds, false);
}

extern "C" DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return Wait(1, &handle, false, milliseconds, alertable != FALSE);
}

extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds) {
  return Wait(count, handles, wait_all != FALSE, milliseconds, false);
}

extern "C" DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                                          BOOL alertable) {
  return Wait(count, handles, wait_all != FALSE, milliseconds, alertable != FALSE);
}

extern "C" DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  ThreadState* self = Self();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  std::unique_lock<std::mutex> lock(SyncMutex());
  for (;;) {
    if (RanApcs(alertable != FALSE, self, lock)) return WAIT_IO_COMPLETION;
    if (milliseconds == 0) {
      lock.unlock();
      std::this_thread::yield();
      return 0;
    }
    if (milliseconds != INFINITE && Clock::now() >= deadline) return 0;
    // Only an APC notifies this thread's condition variable here; without
    // alertable the wait simply runs its course.
    Block(self, lock, milliseconds, deadline);
  }
}

extern "C" HANDLE OpenThread(DWORD, BOOL, DWORD thread_id) {
  std::shared_ptr<ThreadState> state;
  if (thread_id == GetCurrentThreadId()) {
    Self();
    state = t_self.state;
  } else {
    std::lock_guard<std::mutex> lock(SyncMutex());
    auto it = Threads().find(thread_id);
    if (it != Threads().end()) state = it->second.lock();
    if (state && state->ended) state.reset();
  }
  if (!state) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win32::RegisterHandle(std::make_shared<ThreadObject>(std::move(state)));
}

extern "C" DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data) {
  if (function == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto target = win32::LookupHandleAs<ThreadObject>(thread);
  if (!target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lock(SyncMutex());
  ThreadState* state = target->state();
  if (state->ended) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  state->apcs.emplace_back(function, data);
  state->cv.notify_one();
  return 1;
}
