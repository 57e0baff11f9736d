// Per-thread message queues, the quit request and message-only windows.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

// Private message numbers start here; tests also use kMsg + 5 and kMsg + 9.
constexpr UINT kMsg = WM_APP + 1;

// A thread with a queue that runs a message loop until WM_QUIT, and tells
// the exit code and every thread message it saw.
class LoopThread {
 public:
  // The constructor blocks until the thread has made its queue and published its id, so posts made
  // right after construction are never refused for lack of a queue.
  LoopThread() {
    thread_ = std::thread([this] {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // create the queue
      id_.set_value(GetCurrentThreadId());
      BOOL r;
      while ((r = GetMessageW(&msg, nullptr, 0, 0)) != 0) {
        // Only thread messages (no window) are recorded, by wParam, in arrival order.
        if (msg.hwnd == nullptr) seen_.push_back(msg.wParam);
        DispatchMessageW(&msg);
      }
      // When GetMessageW returns 0, msg holds WM_QUIT and its wParam is the code given to the quit
      // request.
      quit_code_ = static_cast<int>(msg.wParam);
    });
    tid_ = id_.get_future().get();
  }
  // Only a thread not yet joined is told to quit; after Join the destructor does nothing.
  ~LoopThread() {
    if (thread_.joinable()) {
      PostThreadMessageW(tid_, WM_QUIT, 0, 0);
      thread_.join();
    }
  }
  DWORD tid() const { return tid_; }
  void Join() { thread_.join(); }
  // Written only by the loop thread and read after Join, which makes the writes visible; -100
  // stays if the loop never ended.
  std::vector<WPARAM> seen_;
  int quit_code_ = -100;

 private:
  std::promise<DWORD> id_;
  DWORD tid_ = 0;
  std::thread thread_;
};

TEST(MessageQueue, PostsArriveInOrderAcrossThreadsAndWakeTheLoop) {
  LoopThread loop;
  // The loop thread is already blocked in GetMessageW: every post must wake it.
  for (WPARAM i = 0; i < 200; ++i) ASSERT_TRUE(PostThreadMessageW(loop.tid(), kMsg, i, 0));
  // Posted after the 200 messages, so the loop must drain all of them before it ends with code 3.
  ASSERT_TRUE(PostThreadMessageW(loop.tid(), WM_QUIT, 3, 0));
  loop.Join();
  ASSERT_EQ(loop.seen_.size(), 200u);
  for (WPARAM i = 0; i < 200; ++i) EXPECT_EQ(loop.seen_[i], i);
  EXPECT_EQ(loop.quit_code_, 3);
}

TEST(MessageQueue, QuitComesAfterQueuedMessagesAndEndsGetMessage) {
  std::thread([] {
    // The thread has no queue yet, so the post is refused and nothing is queued.
    PostThreadMessageW(GetCurrentThreadId(), kMsg, 1, 0);  // no queue yet: refused
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
    MSG msg;
    PostQuitMessage(7);  // creates the queue
    PostThreadMessageW(GetCurrentThreadId(), kMsg, 2, 0);
    // PostQuitMessage came first, yet the posted message arrives before the quit.
    ASSERT_EQ(TRUE, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, kMsg);
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_EQ(FALSE, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // the request is used up
  }).join();
}

// The first post is dropped for lack of a queue, so exactly two messages are queued.
TEST(MessageQueue, FilterLeavesOtherMessagesQueued) {
  std::thread([] {
    MSG msg;
    PostThreadMessageW(GetCurrentThreadId(), kMsg, 0, 0);  // still no queue
    PostMessageW(nullptr, kMsg, 1, 0);                     // creates it
    PostMessageW(nullptr, kMsg + 5, 2, 0);
    // The filter takes the later kMsg + 5 message first, leaving the earlier one in place.
    ASSERT_TRUE(GetMessageW(&msg, nullptr, kMsg + 5, kMsg + 5));
    EXPECT_EQ(msg.wParam, 2u);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.wParam, 1u);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  }).join();
}

TEST(MessageQueue, QueueEndsWithItsThread) {
  DWORD tid = 0;
  std::thread([&] {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    tid = GetCurrentThreadId();
  }).join();
  // The queue went away with its thread, so its id no longer accepts posts.
  EXPECT_FALSE(PostThreadMessageW(tid, kMsg, 0, 0));
}

// ---------------------------------------------------------- message windows

struct Seen {
  UINT message;
  WPARAM wparam;
  DWORD thread;
};
// RecordingProc has no other context; the pointer is set only during a test so other windows'
// messages are not logged.
std::vector<Seen>* g_log = nullptr;

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (g_log) g_log->push_back({message, wparam, GetCurrentThreadId()});
  // Answers twice the wParam: 21 gives 42, 50 gives 100.
  if (message == kMsg + 9) return static_cast<LRESULT>(wparam * 2);
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

void RegisterOnce() {
  // Registered once per process: both tests call this, and a second registration of the same class
  // fails, as the last test shows.
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = L"win32_test_message_window";
    return RegisterClassExW(&wc);
  }();
  ASSERT_NE(atom, 0);
}

TEST(MessageWindow, DispatchRunsTheProcOnTheOwningThread) {
  RegisterOnce();
  std::vector<Seen> log;
  g_log = &log;
  const DWORD me = GetCurrentThreadId();
  HWND hwnd = CreateWindowExW(0, L"win32_test_message_window", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // A window belongs to the thread that created it.
  EXPECT_EQ(GetWindowThreadProcessId(hwnd, nullptr), me);

  // Same thread: SendMessageW calls the proc directly.
  EXPECT_EQ(SendMessageW(hwnd, kMsg + 9, 21, 0), 42);

  // Another thread posts and sends; both run here, the send inside our loop.
  std::atomic<LRESULT> sent_result{0};
  // The send blocks this thread until the main loop dispatches it; WM_CLOSE is posted only after
  // that.
  std::thread other([&] {
    PostMessageW(hwnd, kMsg, 5, 0);
    sent_result = SendMessageW(hwnd, kMsg + 9, 50, 0);
    PostMessageW(hwnd, WM_CLOSE, 0, 0);  // DefWindowProcW destroys the window
  });
  MSG msg;
  while (IsWindow(hwnd) && GetMessageW(&msg, nullptr, 0, 0)) DispatchMessageW(&msg);
  other.join();
  g_log = nullptr;

  EXPECT_EQ(sent_result.load(), 100);
  EXPECT_FALSE(IsWindow(hwnd));
  std::vector<UINT> messages;
  for (const auto& s : log) {
    EXPECT_EQ(s.thread, me) << "message " << s.message << " ran on another thread";
    messages.push_back(s.message);
  }
  // Creation, the direct send, then (the cross-thread send may overtake the
  // post) and the destruction.
  ASSERT_GE(messages.size(), 8u);
  EXPECT_EQ(messages[0], static_cast<UINT>(WM_NCCREATE));
  EXPECT_EQ(messages[1], static_cast<UINT>(WM_CREATE));
  EXPECT_EQ(messages[2], kMsg + 9);
  EXPECT_EQ(messages[messages.size() - 3], static_cast<UINT>(WM_CLOSE));
  EXPECT_EQ(messages[messages.size() - 2], static_cast<UINT>(WM_DESTROY));
  EXPECT_EQ(messages.back(), static_cast<UINT>(WM_NCDESTROY));
  // Posting to a destroyed window fails.
  EXPECT_FALSE(PostMessageW(hwnd, kMsg, 0, 0));
}

TEST(MessageWindow, OnlyTheOwnerDestroysAndUnknownClassesFail) {
  RegisterOnce();
  HWND hwnd = CreateWindowExW(0, L"win32_test_message_window", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // A thread that does not own the window cannot destroy it.
  std::thread([&] { EXPECT_FALSE(DestroyWindow(hwnd)); }).join();
  // Returns the previous value, which is 0 for a new window.
  EXPECT_EQ(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 1234), 0);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), 1234);
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(CreateWindowExW(0, L"no such class", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr),
            nullptr);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = L"win32_test_message_window";
  EXPECT_EQ(RegisterClassExW(&wc), 0);  // already registered
}

}  // namespace
