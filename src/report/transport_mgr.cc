#include "transport_mgr.h"

#include <winsock2.h>

#include <algorithm>
#include <string>
#include <utility>

#include "storage.h"
#include "tally_config.h"
#include "tally_request.h"
#include "utils/log/log.h"
#include "utils/tallyutils.h"

// A platform that reports no processor count still gets one sending thread;
// with none, nothing would ever be dispatched.
unsigned int MaxInflightFor(unsigned int hardware_threads) { return std::max(1u, hardware_threads); }

const unsigned int max_inflight = MaxInflightFor(std::thread::hardware_concurrency());

namespace {

ThreadPool g_thread_pool(max_inflight);

// Pass interval of the worker while running; it is woken earlier by every new
// request, every outcome and Stop, but reads the store for a top-up at most
// once per interval: an idle row that failed is loaded again by a top-up, and
// against a collector that is down, top-ups on every wake-up would send its
// attempts in a burst instead of one per interval.
constexpr DWORD kPassIntervalMs = 300;
// While stopping, the worker waits this long at most between passes; every
// outcome wakes it at once, so the drain is not slowed down.
constexpr DWORD kDrainPollMs = 10;
// Rows read per top-up from the store.
constexpr uint32_t kLoadBatch = 10;

void CALLBACK WakeApc(ULONG_PTR) {}

}  // namespace

ThreadPool& GetThreadPool() { return g_thread_pool; }

// ---------------------------------------------------------------- TaskQueue

void TaskQueue::Push(const std::function<void()>& task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(task);
  }
  cond_.notify_one();
}

void TaskQueue::Push(std::function<void()>&& task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  cond_.notify_one();
}

bool TaskQueue::Pop(std::function<void()>& task) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (tasks_.empty()) {
    if (stopped_) return false;
    cond_.wait(lock);
  }
  if (stopped_) return false;
  task = std::move(tasks_.front());
  tasks_.pop_front();
  return true;
}

void TaskQueue::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  cond_.notify_all();
}

void TaskQueue::Restart() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = false;
}

// --------------------------------------------------------------- ThreadPool

ThreadPool::ThreadPool(unsigned int) {}

ThreadPool::~ThreadPool() { Stop(); }

void ThreadPool::Start(unsigned int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_.exchange(true)) return;
  queue_.Restart();
  for (unsigned int i = 0; i < n; ++i) workers_.emplace_back(&ThreadPool::Worker, this);
}

void ThreadPool::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_.exchange(false)) return;
  queue_.Stop();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

void ThreadPool::Restart(unsigned int n) {
  Stop();
  Start(n);
}

void ThreadPool::Post(const std::function<void()>& task) { queue_.Push(task); }

void ThreadPool::Worker() {
  WSADATA wsa_data;
  if (WSAStartup(0x0102, &wsa_data) != 0) {
    (void)WSAGetLastError();  // the attempts will fail and be retried later
  }
  for (;;) {
    std::function<void()> task;
    if (queue_.Pop(task) && running_.load()) task();
    if (!running_.load()) break;
  }
  WSACleanup();
}

// ------------------------------------------------------------- TransportMgr

TransportMgr& TransportMgr::GetInstance() {
  static TransportMgr instance;
  return instance;
}

TransportMgr::TransportMgr() { drained_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }

TransportMgr::~TransportMgr() {
  if (!stopped_) Stop();
  CloseHandle(drained_event_);
}

void TransportMgr::Start() {
  if (running_.load()) return;
  // A new start after a Stop: outcomes of the previous run must not touch this
  // one (their rows were reset and may be loaded again), and the requests it
  // left pending or in flight are in the store already.
  if (worker_.joinable()) worker_.join();
  stopped_ = false;
  stop_requested_ = false;
  db_ready_ = false;
  ResetEvent(drained_event_);
  TakeCallbacks();
  pending_.clear();
  in_flight_.clear();
  next_top_up_ = std::chrono::steady_clock::now();

  running_ = true;
  worker_ = std::thread(&TransportMgr::Run, this);
  GetThreadPool().Restart(max_inflight);
  while (!db_ready_.load()) Sleep(0);
}

void TransportMgr::Stop() {
  if (stopped_) return;
  running_ = false;
  WakeWorker();
  const int32_t timeout_ms = GetTallyConfig().stop_timeout_ms;
  WaitForSingleObject(drained_event_, timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : 0);
  stop_requested_ = true;
  WakeWorker();
  if (worker_.joinable()) worker_.join();
  GetThreadPool().Stop();
  if (HANDLE thread = worker_thread_.exchange(nullptr)) CloseHandle(thread);
  stopped_ = true;
}

void TransportMgr::AddRequest(const std::shared_ptr<TallyRequest>& request) {
  {
    std::lock_guard<std::mutex> lock(incoming_mutex_);
    incoming_.push_back(request);
  }
  WakeWorker();
}

void TransportMgr::PostRequestSucceed(const std::shared_ptr<TallyRequest>& request) {
  PostCallback([this, request] { OnRequestSucceed(request); });
}

void TransportMgr::PostRequestFailed(const std::shared_ptr<TallyRequest>& request) {
  PostCallback([this, request] { OnRequestFailed(request); });
}

void TransportMgr::PostCallback(std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> lock(callbacks_mutex_);
    callbacks_.push_back(std::move(callback));
  }
  WakeWorker();
}

void TransportMgr::WakeWorker() {
  // One APC per pass is enough: the pass takes everything queued before it.
  if (wake_queued_.exchange(true)) return;
  HANDLE thread = worker_thread_.load();
  if (thread == nullptr || QueueUserAPC(&WakeApc, thread, 0) == 0) wake_queued_ = false;
}

std::vector<std::shared_ptr<TallyRequest>> TransportMgr::TakeIncoming() {
  std::vector<std::shared_ptr<TallyRequest>> taken;
  std::lock_guard<std::mutex> lock(incoming_mutex_);
  taken.swap(incoming_);
  return taken;
}

std::vector<std::function<void()>> TransportMgr::TakeCallbacks() {
  std::vector<std::function<void()>> taken;
  std::lock_guard<std::mutex> lock(callbacks_mutex_);
  taken.swap(callbacks_);
  return taken;
}

void TransportMgr::Run() {
  worker_thread_ = OpenThread(THREAD_SET_CONTEXT, FALSE, GetCurrentThreadId());
  InitDB();
  for (;;) {
    // Requests and outcomes that arrive from here on queue a new wake-up.
    wake_queued_.exchange(false);
    RunCallbacks();
    if (running_.load()) {
      FlushIncoming();
      // A due top-up is used up whether or not there was room: with every
      // slot taken, each outcome would otherwise find it due again.
      if (MsUntilTopUp() == 0) {
        LoadFromStorage();
        next_top_up_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPassIntervalMs);
      }
    }
    while (!pending_.empty() && in_flight_.size() < max_inflight) {
      std::shared_ptr<TallyRequest> request = pending_.front();
      pending_.erase(pending_.begin());
      in_flight_.push_back(request);
      Dispatch(request);
    }
    if (running_.load()) {
      SleepEx(MsUntilTopUp(), TRUE);  // until the next top-up is due
    } else {
      FlushIncoming();
      if (pending_.empty() && in_flight_.empty()) {
        SetEvent(drained_event_);
        break;
      }
      if (!stop_requested_.load()) SleepEx(kDrainPollMs, TRUE);
    }
    if (stop_requested_.load()) break;
  }
  StoreLeftovers();
  // What is still pending or in flight keeps its row (marked running), which
  // the next start resets and sends again.
  pending_.clear();
  in_flight_.clear();
}

void TransportMgr::InitDB() {
  storage_ = std::make_shared<RequestStorage>();
  const TallyConfig& config = GetTallyConfig();
  if (!storage_->Init(config.db_dir, config.app_key)) {
    TALLY_LOG(3, "src\\report\\transport_mgr", "TransportMgr::InitDB", 163) << "Storage init failed";
    storage_.reset();
  }
  db_ready_ = true;
}

void TransportMgr::RunCallbacks() {
  const std::vector<std::function<void()>> callbacks = TakeCallbacks();
  if (callbacks.empty()) return;
  // The deletes and updates of all outcomes of this pass reach the disk
  // together. Should the batch fail, its deleted rows stay and are sent again
  // at the next start, its updated rows keep their earlier state.
  const bool batch = storage_ && storage_->BeginBatch();
  for (const std::function<void()>& callback : callbacks) callback();
  if (batch) storage_->CommitBatch();
}

void TransportMgr::FlushIncoming() {
  const std::vector<std::shared_ptr<TallyRequest>> taken = TakeIncoming();
  RecordRequests(taken, true);
  pending_.insert(pending_.end(), taken.begin(), taken.end());
}

void TransportMgr::RecordRequests(const std::vector<std::shared_ptr<TallyRequest>>& requests, bool running) {
  if (!storage_ || requests.empty()) return;
  const bool batch = storage_->BeginBatch();
  std::vector<int64_t> ids(requests.size(), 0);
  for (size_t i = 0; i < requests.size(); ++i) storage_->RecordRequest(requests[i], running, ids[i]);
  // Rows of a batch that did not commit are not there: those requests count
  // as not recorded, as after a failed record.
  if (batch && !storage_->CommitBatch()) ids.assign(ids.size(), 0);
  for (size_t i = 0; i < requests.size(); ++i) requests[i]->id = ids[i];
}

void TransportMgr::LoadFromStorage() {
  if (!storage_) return;
  if (max_inflight - static_cast<unsigned int>(in_flight_.size()) <= pending_.size()) return;
  for (std::shared_ptr<TallyRequest>& request : storage_->LoadPendingRequests(kLoadBatch)) {
    pending_.push_back(std::move(request));
  }
}

DWORD TransportMgr::MsUntilTopUp() const {
  const auto now = std::chrono::steady_clock::now();
  if (now >= next_top_up_) return 0;
  // Rounded up, so that the pass it wakes for finds the top-up due.
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(next_top_up_ - now).count());
}

void TransportMgr::Dispatch(const std::shared_ptr<TallyRequest>& request) {
  GetThreadPool().Post([request] { request->Run(); });
}

void TransportMgr::OnRequestSucceed(const std::shared_ptr<TallyRequest>& request) {
  if (storage_) storage_->DeleteRequest(request->id);
  RemoveInFlight(request);
  utils::LogRequest("Request_Succeed", request);
}

void TransportMgr::OnRequestFailed(const std::shared_ptr<TallyRequest>& request) {
  request->params["report_count"] = std::to_string(request->report_count);
  request->Repack();
  // The attempt limit is the store's: its back-off counts from the same number.
  const bool retry = request->report_count < kRequestAttemptLimit;
  if (retry) {
    if (storage_) storage_->UpdateRequest(request);
  } else {
    RemoveInFlight(request);
    if (storage_) storage_->UpdateFailedRequest(request);
  }
  // Traced before the retry is dispatched: from then on the request belongs
  // to the pool thread that runs it (and counts the next attempt).
  utils::LogRequest("Request_Failed", request);
  if (retry) Dispatch(request);
}

void TransportMgr::RemoveInFlight(const std::shared_ptr<TallyRequest>& request) {
  auto it = std::find(in_flight_.begin(), in_flight_.end(), request);
  if (it != in_flight_.end()) in_flight_.erase(it);
}

void TransportMgr::StoreLeftovers() { RecordRequests(TakeIncoming(), false); }
