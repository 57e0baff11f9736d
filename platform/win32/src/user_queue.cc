// Per-thread message queues, message-only windows and window classes.
#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "internal.h"
#include "win32_kernel.h"
#include "win32_user.h"

namespace {

// Gives each thread that makes a message call its own Queue, registered by thread id in one
// process-wide Registry that also holds windows (handle to procedure and owning thread) and window
// classes. Posting appends a MSG to the target thread's posted deque. Sending across threads
// queues a SentItem on the owner's queue, and the sender blocks until the owner runs it inside
// GetMessageW, PeekMessageW or its own SendMessageW wait, or until EndQueue answers 0 at thread
// exit. The Registry mutex guards queues, windows and classes; each Queue's mutex guards its own
// fields. Window procedures run with no lock of this file held, so they may call back into any of
// these functions.
struct Queue;

// A message sent from another thread; the sender waits for its result.
struct SentItem {
  HWND hwnd;
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
  std::shared_ptr<Queue> sender;  // null when the sender has no queue
  std::mutex mutex;               // used when sender is null
  // Notified by Reply only when sender is null; a sender that has a queue is woken through its
  // queue's cv instead, so that the same wait also notices messages sent to it.
  std::condition_variable cv;
  LRESULT result = 0;
  // Set once by Reply under whichever mutex applies; result is meaningful only after done is seen
  // true under that mutex.
  bool done = false;
};

// Shared so that senders and posters holding a pointer keep it alive after EndQueue removes it
// from the registry. mutex guards every field below except thread_id.
struct Queue {
  explicit Queue(DWORD tid) : thread_id(tid) {}
  const DWORD thread_id;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentItem>> sent;
  // A flag rather than a posted WM_QUIT: TakeMessage hands it out only after every matching posted
  // message, and a second PostQuitMessage just replaces quit_code.
  bool quit = false;
  int quit_code = 0;
  // GetMessageW compares it before and after sleeping to tell new arrivals from messages that are
  // queued but fail its filter.
  unsigned long long generation = 0;  // bumped by every arrival
};

// FindWindow copies this out, so callers work on a snapshot; changes go through the registry map
// under its mutex.
struct Window {
  WNDPROC proc = nullptr;
  DWORD thread_id = 0;
  LONG_PTR user_data = 0;
  // Set before WM_DESTROY is sent, so a DestroyWindow from inside the procedure returns TRUE
  // without sending the messages a second time.
  bool destroying = false;
};

// RegisterClassExW points wc.lpszClassName at name after insertion; std::map nodes do not move, so
// the pointer holds until the class is erased.
struct WindowClass {
  WNDCLASSEXW wc;
  std::wstring name;
  ATOM atom;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  std::unordered_map<HWND, Window> windows;
  std::map<std::wstring, WindowClass> classes;
  // Handles step by 2 and are never reused: 0x10010, 0x10012, 0x10014 and so on.
  UINT_PTR next_hwnd = 0x10010;
  // Atoms rise by one per registration; FindClass takes a class-name pointer whose value is below
  // 0x10000 as one of these atoms.
  ATOM next_atom = 0xC000;
};

Registry& Reg() {
  static auto* registry = new Registry;  // outlives every thread's clean-up
  return *registry;
}

// Wakes the sender on the cv it actually waits on (its queue's, else the item's own), writing
// result and done under the mutex that goes with that cv.
void Reply(const std::shared_ptr<SentItem>& item, LRESULT result) {
  if (item->sender) {
    std::lock_guard<std::mutex> lock(item->sender->mutex);
    item->result = result;
    item->done = true;
    item->sender->cv.notify_all();
  } else {
    std::lock_guard<std::mutex> lock(item->mutex);
    item->result = result;
    item->done = true;
    item->cv.notify_all();
  }
}

// Heap holder that is also the pthread key's value, so EndQueue receives and deletes it; null
// until CurrentQueue creates a queue.
thread_local std::shared_ptr<Queue>* t_queue = nullptr;

// Ends the queue with its thread: no more posts reach it, waiting senders
// get 0, and the thread's windows are gone. Runs as the thread ends (a
// thread-specific key, not a thread_local object: the main thread's queue
// thus stays usable while static objects are destroyed at exit).
void EndQueue(void* slot) {
  auto* holder = static_cast<std::shared_ptr<Queue>*>(slot);
  // Moving out keeps the queue alive locally after the holder is deleted.
  std::shared_ptr<Queue> queue = std::move(*holder);
  delete holder;
  t_queue = nullptr;  // a later message call on this thread starts afresh
  Registry& r = Reg();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    // Once erased, PostThreadMessageW and SendMessageW no longer find the thread; its windows are
    // dropped without WM_DESTROY.
    r.queues.erase(queue->thread_id);
    for (auto it = r.windows.begin(); it != r.windows.end();) {
      it = it->second.thread_id == queue->thread_id ? r.windows.erase(it) : std::next(it);
    }
  }
  std::deque<std::shared_ptr<SentItem>> pending;
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    // Items are swapped out under the queue lock and answered outside it, so no sender already
    // queued stays blocked.
    pending.swap(queue->sent);
  }
  for (auto& item : pending) Reply(item, 0);
}

pthread_key_t QueueKey() {
  // Created once on first use; pthread calls EndQueue at exit only for threads whose value is
  // non-null, that is, threads that made a queue.
  static const pthread_key_t key = [] {
    pthread_key_t k;
    if (::pthread_key_create(&k, &EndQueue) != 0) std::abort();
    return k;
  }();
  return key;
}

// The calling thread's queue, if it has one.
std::shared_ptr<Queue> OwnQueue() { return t_queue ? *t_queue : nullptr; }

// Registers the new queue before storing it thread-locally; every later call on the thread returns
// the same queue until EndQueue runs.
std::shared_ptr<Queue> CurrentQueue() {
  if (!t_queue) {
    auto q = std::make_shared<Queue>(GetCurrentThreadId());
    {
      std::lock_guard<std::mutex> lock(Reg().mutex);
      Reg().queues[q->thread_id] = q;
    }
    t_queue = new std::shared_ptr<Queue>(q);
    ::pthread_setspecific(QueueKey(), t_queue);
  }
  return *t_queue;
}

std::shared_ptr<Queue> QueueOfThread(DWORD tid) {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  auto it = Reg().queues.find(tid);
  return it == Reg().queues.end() ? nullptr : it->second;
}

// Copies the entry under the registry lock; out may be null for a mere existence check.
bool FindWindow(HWND hwnd, Window* out) {
  std::lock_guard<std::mutex> lock(Reg().mutex);
  auto it = Reg().windows.find(hwnd);
  if (it == Reg().windows.end()) return false;
  if (out) *out = it->second;
  return true;
}

// The procedure is read from a snapshot and run after the registry lock is released, so it may
// itself create, destroy or send.
LRESULT CallProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Window w;
  if (!FindWindow(hwnd, &w) || !w.proc) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return w.proc(hwnd, message, wparam, lparam);
}

// Runs the messages other threads sent to this one. Called without the
// queue's lock held.
void ProcessSent(const std::shared_ptr<Queue>& q) {
  // Takes one item at a time under the lock and runs it outside, so items that arrive while
  // earlier ones run are also handled before returning.
  for (;;) {
    std::shared_ptr<SentItem> item;
    {
      std::lock_guard<std::mutex> lock(q->mutex);
      if (q->sent.empty()) return;
      item = q->sent.front();
      q->sent.pop_front();
    }
    Reply(item, CallProc(item->hwnd, item->message, item->wparam, item->lparam));
  }
}

// WM_QUIT passes every filter. hwnd -1 accepts only thread messages, null accepts all, any other
// handle only its own; min and max both 0 mean no range. E.g. hwnd null, range 0x100 to 0x108: a
// posted 0x0400 does not match.
bool Matches(const MSG& m, HWND hwnd, UINT min, UINT max) {
  if (m.message == WM_QUIT) return true;
  if (hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) {
    if (m.hwnd != nullptr) return false;
  } else if (hwnd != nullptr && m.hwnd != hwnd) {
    return false;
  }
  if (min == 0 && max == 0) return true;
  return m.message >= min && m.message <= max;
}

// Takes (or, without remove, copies) the next matching message. The lock of
// q must be held.
bool TakeMessage(Queue& q, LPMSG msg, HWND hwnd, UINT min, UINT max, bool remove) {
  // Takes the first match in posting order, leaving messages that fail the filter in place; the
  // quit flag is looked at only when nothing posted matches.
  for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
    if (Matches(*it, hwnd, min, max)) {
      *msg = *it;
      if (remove) q.posted.erase(it);
      return true;
    }
  }
  if (q.quit) {
    *msg = MSG{};
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(q.quit_code);
    msg->time = GetTickCount();
    // A peek without PM_REMOVE leaves the flag set, so the next GetMessageW still returns WM_QUIT.
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

bool CheckFilterWindow(HWND hwnd) {
  if (hwnd == nullptr || hwnd == reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1))) return true;
  if (FindWindow(hwnd, nullptr)) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

// notify_all because one cv serves both GetMessageW and a SendMessageW wait on the same queue; the
// bumped generation wakes a filtered GetMessageW.
BOOL PostTo(const std::shared_ptr<Queue>& q, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wparam;
  m.lParam = lparam;
  m.time = GetTickCount();
  std::lock_guard<std::mutex> lock(q->mutex);
  q->posted.push_back(m);
  ++q->generation;
  q->cv.notify_all();
  return TRUE;
}

// A pointer value below 0x10000 carries an atom and is matched by scanning every class; anything
// else is looked up as a string.
const WindowClass* FindClass(const std::map<std::wstring, WindowClass>& classes, LPCWSTR name) {
  if (!name) return nullptr;
  const auto value = reinterpret_cast<ULONG_PTR>(name);
  if (value < 0x10000) {
    for (const auto& [key, cls] : classes) {
      if (cls.atom == static_cast<ATOM>(value)) return &cls;
    }
    return nullptr;
  }
  auto it = classes.find(name);
  return it == classes.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

// TRUE for a message, FALSE for WM_QUIT, -1 for bad arguments; sent messages are run before each
// look at the posted queue.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (!CheckFilterWindow(hwnd)) return -1;
  auto q = CurrentQueue();
  for (;;) {
    ProcessSent(q);
    std::unique_lock<std::mutex> lock(q->mutex);
    if (TakeMessage(*q, msg, hwnd, filter_min, filter_max, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    // Wait for something new: messages already here do not pass the filter.
    const auto seen = q->generation;
    // E.g. filtering for window A while only B's messages are queued: the thread sleeps until the
    // generation moves or a sent item arrives.
    q->cv.wait(lock, [&] { return !q->sent.empty() || q->generation != seen; });
  }
}

// Never blocks; the queue is created even when the arguments are then rejected.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  auto q = CurrentQueue();
  if (!msg || !CheckFilterWindow(hwnd)) return FALSE;
  ProcessSent(q);
  std::lock_guard<std::mutex> lock(q->mutex);
  return TakeMessage(*q, msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard input here

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;  // thread messages have no window procedure
  return CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exit_code) {
  auto q = CurrentQueue();
  std::lock_guard<std::mutex> lock(q->mutex);
  q->quit = true;
  q->quit_code = exit_code;
  ++q->generation;
  q->cv.notify_all();
}

// Only a thread that has made a message call has a queue, so posting to any other thread fails.
BOOL PostThreadMessageW(DWORD thread_id, UINT message, WPARAM wparam, LPARAM lparam) {
  auto q = QueueOfThread(thread_id);
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return PostTo(q, nullptr, message, wparam, lparam);
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // A null hwnd posts a thread message to the caller's own queue, creating it if needed.
  if (!hwnd) return PostTo(CurrentQueue(), nullptr, message, wparam, lparam);
  Window w;
  std::shared_ptr<Queue> q;
  if (FindWindow(hwnd, &w)) q = QueueOfThread(w.thread_id);
  if (!q) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return PostTo(q, hwnd, message, wparam, lparam);
}

// Same-thread sends call the procedure directly. Cross-thread sends block until the owner answers,
// or until the owner ends and EndQueue answers 0.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  Window w;
  if (!FindWindow(hwnd, &w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (w.thread_id == GetCurrentThreadId()) return CallProc(hwnd, message, wparam, lparam);

  auto target = QueueOfThread(w.thread_id);
  if (!target) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto item = std::make_shared<SentItem>();
  item->hwnd = hwnd;
  item->message = message;
  item->wparam = wparam;
  item->lparam = lparam;
  item->sender = OwnQueue();  // only a thread with a queue can be sent to meanwhile
  {
    std::lock_guard<std::mutex> lock(target->mutex);
    target->sent.push_back(item);
    ++target->generation;
    target->cv.notify_all();
  }
  if (auto own = item->sender) {
    // While waiting, run what other threads send to this one, so that two
    // threads sending to each other do not block for ever.
    std::unique_lock<std::mutex> lock(own->mutex);
    // done is read under own->mutex, the same mutex Reply takes for a sender with a queue, so a
    // reply cannot slip in between the check and the wait.
    while (!item->done) {
      if (!own->sent.empty()) {
        lock.unlock();
        ProcessSent(own);
        lock.lock();
        continue;
      }
      own->cv.wait(lock);
    }
  } else {
    // Without a queue, Reply also takes the null-sender branch, so both sides use the item's own
    // mutex and cv.
    std::unique_lock<std::mutex> lock(item->mutex);
    item->cv.wait(lock, [&] { return item->done; });
  }
  return item->result;
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || wc->cbSize != sizeof(WNDCLASSEXW) || !wc->lpszClassName || !wc->lpfnWndProc ||
      reinterpret_cast<ULONG_PTR>(wc->lpszClassName) < 0x10000) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::wstring name = wc->lpszClassName;
  if (r.classes.count(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  // The atom is taken only after the duplicate check, so a refused registration uses none.
  WindowClass cls{*wc, name, r.next_atom++};
  auto& stored = r.classes.emplace(name, std::move(cls)).first->second;
  // The copy would still point into the caller's memory; its name is repointed at the stored
  // string and the menu name dropped.
  stored.wc.lpszClassName = stored.name.c_str();
  stored.wc.lpszMenuName = nullptr;
  return stored.atom;
}

BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  const WindowClass* cls = FindClass(r.classes, class_name);
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  // Erased by the stored name because class_name may be an atom; windows already created keep
  // their own procedure copy.
  r.classes.erase(cls->name);
  return TRUE;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x, int y,
                     int width, int height, HWND parent, HANDLE menu, HINSTANCE instance, LPVOID param) {
  CurrentQueue();  // the window belongs to this thread's queue
  HWND hwnd;
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    const WindowClass* cls = FindClass(r.classes, class_name);
    if (!cls) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    hwnd = reinterpret_cast<HWND>(r.next_hwnd);
    r.next_hwnd += 2;
    Window w;
    w.proc = cls->wc.lpfnWndProc;
    w.thread_id = GetCurrentThreadId();
    r.windows.emplace(hwnd, w);
  }
  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cy = height;
  cs.cx = width;
  cs.y = y;
  cs.x = x;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = window_name;
  cs.lpszClass = class_name;
  cs.dwExStyle = ex_style;
  // A zero WM_NCCREATE result aborts creation: WM_NCDESTROY is sent and the entry removed, with no
  // WM_DESTROY.
  if (!CallProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    CallProc(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(Reg().mutex);
    Reg().windows.erase(hwnd);
    return nullptr;
  }
  // -1 goes through DestroyWindow, so WM_DESTROY and WM_NCDESTROY are both sent.
  if (CallProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (it->second.thread_id != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);  // only the owning thread destroys a window
      return FALSE;
    }
    if (it->second.destroying) return TRUE;
    it->second.destroying = true;
  }
  // The window stays findable during both messages and is erased only afterwards.
  CallProc(hwnd, WM_DESTROY, 0, 0);
  CallProc(hwnd, WM_NCDESTROY, 0, 0);
  std::lock_guard<std::mutex> lock(Reg().mutex);
  Reg().windows.erase(hwnd);
  return TRUE;
}

// Only WM_NCCREATE gives nonzero, so a procedure that forwards everything lets creation proceed;
// WM_CLOSE destroys the window.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM, LPARAM) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    default:
      return 0;
  }
}

BOOL IsWindow(HWND hwnd) { return FindWindow(hwnd, nullptr) ? TRUE : FALSE; }

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  Window w;
  if (!FindWindow(hwnd, &w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id) *process_id = GetCurrentProcessId();
  return w.thread_id;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Window w;
  if (!FindWindow(hwnd, &w)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_USERDATA: return w.user_data;
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w.proc);
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Registry& r = Reg();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.windows.find(hwnd);
  if (it == r.windows.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old;
  switch (index) {
    case GWLP_USERDATA:
      old = it->second.user_data;
      it->second.user_data = value;
      break;
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(it->second.proc);
      it->second.proc = reinterpret_cast<WNDPROC>(value);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  // Clearing the error lets a caller tell an old value of 0 from a failure.
  SetLastError(ERROR_SUCCESS);
  return old;
}

}  // extern "C"
