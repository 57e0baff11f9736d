/*
 * Checks the looper threads made by InitializeLoopers. The IO and file loopers each run tasks on a
 * thread of their own, in posting order per poster. The main looper's tasks run only inside the
 * main thread's message dispatch. ThreadOf finds a looper's thread by posting a task and waiting
 * on a promise. The fixture creates and tears down loopers for each test, while the lifetime test
 * does this itself to check stopping from inside a task and initializing again.
 */
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/threading/looper.h"

using base::threading::Looper;
using base::threading::LooperThread;

namespace {

class LooperTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(LooperThread::InitializeLoopers("LooperTest")); }
  void TearDown() override { LooperThread::UnInitializeLoopers(); }
};

DWORD ThreadOf(const std::shared_ptr<Looper>& looper) {
  std::promise<DWORD> id;
  // get blocks the caller until the task runs, so this is used only with the IO and file loopers;
  // the main looper would need the main thread to pump messages.
  EXPECT_TRUE(looper->PostTask([&] { id.set_value(GetCurrentThreadId()); }, 0, 0));
  return id.get_future().get();
}

TEST_F(LooperTest, ThreadLoopersRunTasksOnceInPostingOrderOnTheirOwnThread) {
  const DWORD main_thread = GetCurrentThreadId();
  const DWORD io_thread = ThreadOf(LooperThread::IOLooper());
  const DWORD file_thread = ThreadOf(LooperThread::FileLooper());
  EXPECT_NE(io_thread, main_thread);
  EXPECT_NE(file_thread, main_thread);
  EXPECT_NE(io_thread, file_thread);

  for (auto looper : {LooperThread::IOLooper(), LooperThread::FileLooper()}) {
    const DWORD expected_thread = ThreadOf(looper);
    // Four threads post 500 tasks each. Only the order within each poster is checked, since posts
    // from different threads interleave freely.
    constexpr int kPosters = 4, kPerPoster = 500;
    std::mutex mu;
    std::vector<std::vector<int>> seen(kPosters);
    std::atomic<int> wrong_thread{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, p] {
        for (int i = 0; i < kPerPoster; ++i) {
          EXPECT_TRUE(looper->PostTask([&, p, i] {
            if (GetCurrentThreadId() != expected_thread) ++wrong_thread;
            std::lock_guard<std::mutex> lock(mu);
            seen[p].push_back(i);
          }));
        }
      });
    }
    for (auto& t : posters) t.join();
    std::promise<void> drained;
    // Posted after every poster has joined, so once it runs all 2000 tasks have run.
    looper->PostTask([&] { drained.set_value(); });
    drained.get_future().get();
    EXPECT_EQ(wrong_thread.load(), 0);
    for (int p = 0; p < kPosters; ++p) {
      ASSERT_EQ(seen[p].size(), static_cast<size_t>(kPerPoster));
      for (int i = 0; i < kPerPoster; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
  }
}

TEST_F(LooperTest, MainLooperTasksRunInsideTheMainThreadsMessageLoop) {
  const DWORD main_thread = GetCurrentThreadId();
  auto main = LooperThread::MainLooper();
  std::vector<int> order;
  std::atomic<int> wrong_thread{0};
  bool in_dispatch = false;
  std::atomic<int> outside_dispatch{0};
  auto task = [&](int i) {
    return [&, i] {
      if (GetCurrentThreadId() != main_thread) ++wrong_thread;
      if (!in_dispatch) ++outside_dispatch;
      order.push_back(i);
    };
  };
  // Posted from another thread and from the main thread itself, before and
  // while the loop runs.
  std::thread poster([&] {
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(main->PostTask(task(i), 0, 0));
    // The last task records 1000 and posts the quit as yet another task, so the loop ends only
    // after it.
    EXPECT_TRUE(main->PostTask([&] { order.push_back(1000); main->PostTask([] { PostQuitMessage(0); }); }, 0, 0));
  });
  poster.join();
  MSG msg;
  int dispatched = 0;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    // in_dispatch is true only during DispatchMessageW; a task that sees it false ran outside
    // dispatch.
    in_dispatch = true;
    DispatchMessageW(&msg);
    in_dispatch = false;
    ++dispatched;
  }
  EXPECT_EQ(wrong_thread.load(), 0);
  EXPECT_EQ(outside_dispatch.load(), 0);
  ASSERT_EQ(order.size(), 51u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(order.back(), 1000);
  // At least 52 messages: 50 numbered tasks, the 1000 task and the task that posts the quit.
  EXPECT_GE(dispatched, 52);  // one message per task
}

TEST_F(LooperTest, RefusesEmptyTasksAndArgumentsItDoesNotSupport) {
  auto io = LooperThread::IOLooper();
  // An empty task, a non-zero second or third argument, and a delay on the main looper are all
  // refused, as is a second InitializeLoopers while the loopers are running.
  EXPECT_FALSE(io->PostTask(nullptr));
  EXPECT_FALSE(io->PostTask([] {}, 10, 0));
  EXPECT_FALSE(io->PostTask([] {}, 0, 1));
  EXPECT_FALSE(LooperThread::MainLooper()->PostTask([] {}, 5, 0));
  EXPECT_FALSE(LooperThread::InitializeLoopers("again"));
}

// Uses no fixture, because the loopers are torn down from inside one of their own tasks.
TEST(LooperLifetimeTest, StoppingFromALooperTaskDropsQueuedTasksAndLaterPosts) {
  ASSERT_TRUE(LooperThread::InitializeLoopers("Lifetime"));
  auto io = LooperThread::IOLooper();
  auto file = LooperThread::FileLooper();
  std::atomic<bool> late_task_ran{false};
  // Held by the queued task alone: gone once the task is dropped.
  auto late_task_token = std::make_shared<int>(0);
  std::weak_ptr<int> late_task_held = late_task_token;
  std::promise<void> stopped;
  std::promise<void> go;
  std::shared_future<void> go_future = go.get_future().share();
  // The first task waits for go, so the second task is already queued when UnInitializeLoopers
  // runs.
  ASSERT_TRUE(io->PostTask([&] {
    go_future.wait();
    LooperThread::UnInitializeLoopers();
    stopped.set_value();
  }));
  // The token lives only in this task's capture. late_task_held expires once the dropped task is
  // destroyed.
  ASSERT_TRUE(io->PostTask([&, token = std::move(late_task_token)] { late_task_ran = true; }));
  go.set_value();
  stopped.get_future().wait();
  // Handles obtained before the stop refuse new posts, and the static accessors return nullptr.
  EXPECT_FALSE(io->PostTask([&] { late_task_ran = true; }));
  EXPECT_FALSE(file->PostTask([&] { late_task_ran = true; }));
  EXPECT_EQ(LooperThread::IOLooper(), nullptr);
  EXPECT_EQ(LooperThread::MainLooper(), nullptr);
  io.reset();  // the looper's thread may still be leaving its loop
  // Once the queued task is let go it can no longer run; until then it might.
  // The bound only keeps a task that is never let go from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!late_task_held.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(late_task_held.expired()) << "the task queued before the stop was never let go";
  // The queued task was let go without ever running.
  EXPECT_FALSE(late_task_ran.load());

  // The loopers can be made again.
  ASSERT_TRUE(LooperThread::InitializeLoopers("Lifetime2"));
  std::promise<void> ran;
  // Checks that a task runs on the new IO looper within ten seconds.
  ASSERT_TRUE(LooperThread::IOLooper()->PostTask([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  LooperThread::UnInitializeLoopers();
}

}  // namespace
