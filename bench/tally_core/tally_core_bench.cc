// Packing cost per event, and codec throughput for an event record package.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codec.h"
#include "messages.h"
#include "packing.h"

namespace {

// The eleven common parameters of the upgrade helper, the six reserved keys
// and an event's own properties.
std::map<std::string, std::string> EventParams() {
  // The map orders its keys alphabetically, so iteration follows key order and not the order
  // listed here. Empty values are kept.
  return {
      {"source", "helper"},
      {"app_uid", ""},
      {"app_main_version", "6.12.0.2301"},
      {"outlook_plugin_version", ""},
      {"parlane_platform", "Windows"},
      {"os_ver", "10.0.19045"},
      {"branch", ""},
      {"language", "zh-cn"},
      {"is_overseas", "no"},
      {"plugin_uid", ""},
      {"account_type", "0"},
      {"event_time", "1700000000123"},
      {"event_code", "outlookplugin_checkupdate_result"},
      {"seq", "17"},
      {"log_version", "1.1.1.9"},
      {"log_id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
      {"report_count", "0"},
      {"install_scene", "1"},
      {"install_type", "1"},
      {"target_version", "2.3.4"},
      {"error_code", "0"},
      {"http_url", "https://update.parlane.example/web-service/query-download-info/?nonce=abc"},
      {"update_type", "2"},
  };
}

void BM_PackTallyRequest(benchmark::State& state) {
  const auto params = EventParams();
  // The body is reused across iterations, so frame_bytes reports the size of the last frame
  // packed.
  std::string body;
  GetSessionKey();  // the one-time key generation is not part of an event's cost
  for (auto _ : state) {
    if (!PackTallyRequest("outlookplugin_checkupdate_result", params, body)) state.SkipWithError("packing failed");
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["frame_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_PackTallyRequest)->Unit(benchmark::kMicrosecond);

// `count` event records, each with the query text of the parameters above.
std::vector<std::unique_ptr<event::EventRecord>> Records(int count) {
  std::string query;
  // The first pair gets no "&". Since keys come in sorted order, the query begins
  // "account_type=0&app_main_version=6.12.0.2301&app_uid=&…", and an empty value leaves "key=".
  for (const auto& [k, v] : EventParams()) query += (query.empty() ? "" : "&") + k + "=" + v;
  std::vector<std::unique_ptr<event::EventRecord>> records;
  for (int i = 0; i < count; ++i) {
    auto record = event::EventRecord::Create();
    record->field2.Assign("outlookplugin_checkupdate_result", 32);
    record->field4 = -1;
    record->field5 = -1;
    record->field6.Assign(query);
    // Values start at 1700000000000 and step by 1000: 1700000000000, 1700000001000, and so on.
    record->field7 = 1700000000000LL + i * 1000;
    records.push_back(std::move(record));
  }
  return records;
}

// Encodes the records as structs into the package's list, then the package.
void Encode(const std::vector<std::unique_ptr<event::EventRecord>>& records, CodecStream* out) {
  event::EventRecordPackage package;
  for (const auto& record : records) {
    CodecStream element;
    // Each record is encoded into a stream of its own, and its bytes are then appended to the
    // package's list as one element.
    element.WriteStruct(*record, 0);
    package.field0.Append(element.data(), element.length());
  }
  package.Write(*out);
}

void BM_CodecEncode(benchmark::State& state) {
  // range(0) is the record count, either 1 or 100.
  const auto records = Records(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    CodecStream out;
    Encode(records, &out);
    // Every iteration encodes the same records, so the last length serves for all of them.
    bytes = out.length();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_CodecDecode(benchmark::State& state) {
  CodecStream encoded;
  // Encoding happens once, outside the loop, so only decoding is timed.
  Encode(Records(static_cast<int>(state.range(0))), &encoded);
  for (auto _ : state) {
    CodecStream s;
    // A fresh stream over the same encoded bytes means each iteration decodes from the start.
    s.SetBuffer(encoded.data(), encoded.length());
    event::EventRecordPackage read;
    if (read.Read(s) != kCodecOk) state.SkipWithError("decode failed");
    // The package read yields only the raw elements, and each one is then decoded back into a
    // record separately.
    for (int32_t i = 0; i < read.field0.count(); ++i) {
      CodecStream element;
      element.SetBuffer(read.field0.Element(i), read.field0.ElementSize(i));
      event::EventRecord record;
      if (element.ReadStruct(&record, 0, true) != kCodecOk) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(record.field7);
    }
  }
  // Counts the full encoded package once per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * encoded.length()));
}

}  // namespace

// Each codec benchmark runs with 1 record and with 100 records.
BENCHMARK(BM_CodecEncode)->Arg(1)->Arg(100);
BENCHMARK(BM_CodecDecode)->Arg(1)->Arg(100);

BENCHMARK_MAIN();
