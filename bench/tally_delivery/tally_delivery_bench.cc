// Delivery throughput of the reporting SDK, end to end through the real
// path (packing on the reporting threads, the transport worker with its
// SQLite store, the sending pool, one loopback TCP connection per attempt to
// the test collector, which decodes every frame), and the pieces that make up
// its cost.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "parlane_test/temp_dir.h"
#include "storage.h"
#include "tally_config.h"
#include "tally_request.h"
#include "tally_uploader.h"
#include "test_collector.h"
#include "transport_mgr.h"
#include "utils/log/log.h"
#include "utils/tallyutils.h"

// Last: the Winsock names are macros over the stand-in.
#include <winsock2.h>

namespace {

using parlane_test::TempDir;

// The SDK log goes to a throwaway folder, not beside the program.
TempDir& LogDir() {
  static TempDir dir;
  return dir;
}

void Configure(const std::string& db_dir, const tally_tools::TestCollector& collector) {
  static bool logger = [] {
    Tally::Logger::GetInstance().Init(utils::Utf8ToUtf16((LogDir().path() + "/tally_report.log").c_str(), -1));
    return true;
  }();
  (void)logger;
  TallyConfig& config = GetTallyConfig();
  config.app_key = "bench";
  config.db_dir = db_dir;
  config.transport_type = 1;
  config.stop_timeout_ms = 1000;
  ::setenv("TALLY_COLLECTOR", collector.endpoint().c_str(), 1);
}

std::shared_ptr<TallyRequest> MakeRequest(int n, int thread) {
  // The parameters an application event carries, roughly.
  std::map<std::string, std::string> params = {
      {"n", std::to_string(n)},          {"thread", std::to_string(thread)},
      {"event_time", "1700000000000"},   {"seq", std::to_string(n)},
      {"log_version", "1.1.1.9"},        {"log_id", "8F2B4C1E-5D6A-4B7C-9E0F-1A2B3C4D5E6F"},
      {"report_count", "0"},             {"source", "helper"},
      {"app_main_version", "6.12.3.1801"}, {"parlane_platform", "windows"},
      {"A3", "0123456789abcdef0123456789abcdef"},
  };
  auto request = std::make_shared<TallyRequest>("tally_load", params);
  request->event_time = 1700000000000;
  return request;
}

void Report(int n, int thread) { TransportMgr::GetInstance().AddRequest(MakeRequest(n, thread)); }

// Where the store lives for the end-to-end runs.
enum StoreKind { kStoreOnDisk = 0, kStoreInTmpfs = 1, kNoStore = 2 };

// 10,000 events from 4 threads, from the first report until the collector has
// accepted the last one (and the transport has stopped). The store on disk is
// the real case; in tmpfs (no disk flushes) and without a store (memory only,
// as when it cannot be opened) show what the disk syncs of the store cost.
void BM_EndToEnd(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const auto store = static_cast<StoreKind>(state.range(2));
  if (store == kStoreInTmpfs && !std::filesystem::is_directory("/dev/shm")) {
    state.SkipWithError("no /dev/shm");
    return;
  }
  double report_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (store == kStoreInTmpfs) ::setenv("TMPDIR", "/dev/shm", 1);
    TempDir dir;
    ::unsetenv("TMPDIR");
    tally_tools::TestCollector collector;
    collector.Start();
    Configure(store == kNoStore ? dir.path() + "/missing" : dir.path(), collector);
    TransportMgr::GetInstance().Start();
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> reporters;
    for (int t = 0; t < threads; ++t) {
      reporters.emplace_back([t, threads, events] {
        for (int n = t; n < events; n += threads) Report(n, t);
      });
    }
    for (std::thread& r : reporters) r.join();
    report_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!collector.WaitForAccepted(static_cast<size_t>(events), 600000)) state.SkipWithError("not all delivered");
    TransportMgr::GetInstance().Stop();

    state.PauseTiming();
    collector.Stop();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * events);
  state.counters["report_phase_s"] = report_seconds / static_cast<double>(state.iterations());
  state.counters["max_inflight"] = max_inflight;
}
BENCHMARK(BM_EndToEnd)
    ->ArgNames({"events", "threads", "store"})
    ->Args({10000, 4, kStoreOnDisk})
    ->Args({10000, 4, kStoreInTmpfs})
    ->Args({10000, 4, kNoStore})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The reporting thread's cost per event: packing the request (gzip, AES,
// framing) and handing it to the transport, with the transport running.
void BM_ReportHandOver(benchmark::State& state) {
  TempDir dir;
  tally_tools::TestCollector collector;
  collector.Start();
  Configure(dir.path(), collector);
  TransportMgr::GetInstance().Start();
  int n = 0;
  for (auto _ : state) Report(n++, 0);
  state.SetItemsProcessed(state.iterations());
  collector.WaitForAccepted(static_cast<size_t>(n), 600000);
  TransportMgr::GetInstance().Stop();
}
BENCHMARK(BM_ReportHandOver)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Its parts: packing alone ...
void BM_PackRequest(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(MakeRequest(n++, 0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackRequest)->Unit(benchmark::kMicrosecond);

// ... and the hand-over alone (the transport stopped, so nothing drains; the
// requests are dropped afterwards).
void BM_AddRequest(benchmark::State& state) {
  std::vector<std::shared_ptr<TallyRequest>> requests;
  for (int i = 0; i < state.max_iterations; ++i) requests.push_back(MakeRequest(i, 0));
  size_t i = 0;
  for (auto _ : state) TransportMgr::GetInstance().AddRequest(requests[i++]);
  state.SetItemsProcessed(state.iterations());
}

// The store's work for one delivered event when a pass handles no other: one
// insert and one delete, each its own transaction committed to disk (the
// events of a busier pass share their two commits).
void BM_StoreRecordAndDelete(benchmark::State& state) {
  TempDir dir;
  RequestStorage storage;
  if (!storage.Init(dir.path(), "bench")) state.SkipWithError("store");
  auto request = MakeRequest(0, 0);
  for (auto _ : state) {
    int64_t id = 0;
    storage.RecordRequest(request, true, id);
    storage.DeleteRequest(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreRecordAndDelete)->Unit(benchmark::kMicrosecond);

// One attempt: a new loopback connection, the frame out, the collector
// decodes it and answers, the reply read to the close.
void BM_TcpAttempt(benchmark::State& state) {
  WSADATA data;
  WSAStartup(0x0102, &data);
  tally_tools::TestCollector collector;
  collector.Start();
  auto request = MakeRequest(0, 0);
  TcpUploader uploader;
  for (auto _ : state) {
    std::string response;
    if (!uploader.DoRequest("127.0.0.1", collector.port(), request->body, response)) state.SkipWithError("attempt");
  }
  state.SetItemsProcessed(state.iterations());
  collector.Stop();
  WSACleanup();
}
BENCHMARK(BM_TcpAttempt)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Registered last: it leaves its requests queued in a stopped transport.
BENCHMARK(BM_AddRequest)->Iterations(100000)->Unit(benchmark::kNanosecond);

BENCHMARK_MAIN();
