// The SDK's delivery engine: a worker thread that records new requests in the
// request store, dispatches them to a thread pool for sending, handles each
// outcome (delete, retry, mark failed), reloads stored requests when there is
// room, and drains within a bounded wait when stopped.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TallyRequest;
class RequestStorage;

// Number of pool threads and the most attempts in flight at once: the
// hardware thread count, at least 1.
extern const unsigned int max_inflight;
// max_inflight for a given hardware thread count.
unsigned int MaxInflightFor(unsigned int hardware_threads);

// The pool's blocking first-in-first-out queue.
class TaskQueue {
 public:
  void Push(const std::function<void()>& task);
  void Push(std::function<void()>&& task);
  // Blocks until a task is there or the queue is stopped; false when stopped
  // (tasks still queued then stay queued).
  bool Pop(std::function<void()>& task);
  void Stop();
  // Opens the queue again for a new start of the pool.
  void Restart();

 private:
  bool stopped_ = false;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::deque<std::function<void()>> tasks_;
};

// A fixed set of sending threads; each initialises Winsock for itself.
class ThreadPool {
 public:
  explicit ThreadPool(unsigned int threads);  // starts none: see Start
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void Start(unsigned int n);
  void Stop();  // waits for the tasks in progress to end
  void Restart(unsigned int n);
  void Post(const std::function<void()>& task);

 private:
  void Worker();

  std::vector<std::thread> workers_;
  TaskQueue queue_;
  std::mutex mutex_;
  std::atomic<bool> running_{false};
};

// The SDK's thread pool (max_inflight threads once the transport starts).
ThreadPool& GetThreadPool();

class TransportMgr {
 public:
  static TransportMgr& GetInstance();

  // Starts the worker and the pool; returns once the worker has tried to open
  // the request store. Does nothing while running. A stopped transport may be
  // started again: it then opens the store anew.
  void Start();
  // Stops accepting work, waits up to TallyConfig.stop_timeout_ms for the
  // pending and in-flight requests to drain, then ends the worker and the
  // pool. Whatever did not drain keeps its stored row for the next start.
  void Stop();
  // Queues a new request; any thread, never blocks on the network or store.
  void AddRequest(const std::shared_ptr<TallyRequest>& request);
  // Between Start and Stop; readable from any thread.
  bool IsRunning() const { return running_.load(); }

  // Outcome hand-back from the pool threads: queue a callback for the worker.
  void PostRequestSucceed(const std::shared_ptr<TallyRequest>& request);
  void PostRequestFailed(const std::shared_ptr<TallyRequest>& request);

  TransportMgr(const TransportMgr&) = delete;
  TransportMgr& operator=(const TransportMgr&) = delete;

 private:
  TransportMgr();
  ~TransportMgr();

  // Worker thread.
  void Run();
  void InitDB();
  void RunCallbacks();
  void FlushIncoming();
  // Records the requests in one batch of the store; each gets its row id, or
  // 0 when its record, or the batch, failed.
  void RecordRequests(const std::vector<std::shared_ptr<TallyRequest>>& requests, bool running);
  void LoadFromStorage();
  // Milliseconds until the next top-up is due (0: due now).
  DWORD MsUntilTopUp() const;
  void Dispatch(const std::shared_ptr<TallyRequest>& request);
  void OnRequestSucceed(const std::shared_ptr<TallyRequest>& request);
  void OnRequestFailed(const std::shared_ptr<TallyRequest>& request);
  void RemoveInFlight(const std::shared_ptr<TallyRequest>& request);
  void StoreLeftovers();

  std::vector<std::shared_ptr<TallyRequest>> TakeIncoming();
  std::vector<std::function<void()>> TakeCallbacks();
  void PostCallback(std::function<void()> callback);
  // Ends the worker's alertable sleep at once (as a queued APC does).
  void WakeWorker();

  std::atomic<bool> db_ready_{false};
  bool stopped_ = false;
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  HANDLE drained_event_ = nullptr;
  std::thread worker_;
  std::mutex callbacks_mutex_;
  std::mutex incoming_mutex_;
  std::vector<std::function<void()>> callbacks_;
  std::vector<std::shared_ptr<TallyRequest>> incoming_;
  std::vector<std::shared_ptr<TallyRequest>> pending_;
  std::vector<std::shared_ptr<TallyRequest>> in_flight_;
  std::shared_ptr<RequestStorage> storage_;
  // The store is read for a top-up at most once per pass interval, however
  // often requests and outcomes wake the worker.
  std::chrono::steady_clock::time_point next_top_up_;

  // The worker thread's handle, for the wake-up APC; null while no worker runs.
  std::atomic<HANDLE> worker_thread_{nullptr};
  // An APC is queued and not yet taken by a pass of the worker.
  std::atomic<bool> wake_queued_{false};
};
