#include "tally_client.h"

#include <objbase.h>
#include <openssl/crypto.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <new>
#include <sstream>
#include <vector>

#include "seq_id_generator.h"
#include "tally_request.h"
#include "transport_mgr.h"
#include "utils/log/log.h"
#include "utils/utf8_string.h"

namespace {

constexpr char kLogFile[] = "src\\report\\tally_client";
constexpr char kInvalidUtf8Text[] = "Invalid UTF-8 String";

// Advanced once per built event; its value before the increment is the
// event's "seq".
std::atomic<uint64_t> g_sequence{0};

// The transport is a function-local static, built by the first InitSDK, and
// it would stop itself when static objects are destroyed at exit. Two things
// end before that and must not: the crypto library's own exit clean-up, which
// the transport's last passes still need to pack requests again, and the
// application module, a global built before the transport, whose destructor
// stops the SDK once more. So the crypto library is set up before the
// transport, and a sentinel built right after the transport stops it before
// either clean-up runs; from then on nothing here touches the transport.
std::atomic<bool> g_transport_ended{false};

struct TransportEndSentinel {
  ~TransportEndSentinel() {
    TransportMgr::GetInstance().Stop();
    g_transport_ended = true;
  }
};

TransportMgr* Transport() {
  if (g_transport_ended.load()) return nullptr;
  static TransportMgr* const transport = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    return &TransportMgr::GetInstance();
  }();
  static TransportEndSentinel sentinel;
  return transport;
}

// Milliseconds since 1970-01-01 00:00 UTC, taken from the system clock in
// 100-nanosecond units.
int64_t EventTimeNow() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  const int64_t ticks = std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ticks / 10000;
}

std::string DeviceIdText(const BYTE* id, size_t size) {
  std::ostringstream text;
  text << std::hex << std::setfill('0');
  for (size_t i = 0; i < size; ++i) text << std::setw(2) << static_cast<unsigned int>(id[i]);
  return text.str();
}

// Assigns `text` to `string`; ill-formed text leaves it cleared.
void AssignOrClear(Utf8String& string, const std::string& text) {
  try {
    string.Assign(text);
  } catch (...) {
    string.Clear();
  }
}

}  // namespace

TallyParams& GetCommonParams() {
  // Never destroyed: reporting threads may still read it while the process ends.
  static TallyParams* const params = new TallyParams();
  return *params;
}

OverrideParams& GetOverrideParams() {
  static OverrideParams* const params = new OverrideParams();
  return *params;
}

namespace {
// Both maps exist before the program's entry point.
[[maybe_unused]] const TallyParams& g_common_at_start_up = GetCommonParams();
[[maybe_unused]] const OverrideParams& g_override_at_start_up = GetOverrideParams();
}  // namespace

void set_override_params(const OverrideParams& params) {
  OverrideParams& target = GetOverrideParams();
  if (&params == &target) return;
  target = params;
}

void TallyClient::InitSDK(const TallyConfig& config) {
  TallyConfig& stored = GetTallyConfig();
  stored = config;

  BYTE id[16] = {0};
  OvMacID::CSeqIDGenerator generator;
  generator.GetSeqID(id);
  GetCommonParams()["A3"] = DeviceIdText(id, sizeof(id));

  Tally::Logger::GetInstance().Init(config.log_path);

  if (config.debug) stored.app_key = kTallyDebugAppKey;
  stored.debug = false;

  if (TransportMgr* transport = Transport()) transport->Start();

  TALLY_LOG(1, kLogFile, "TallyClient::InitSDK", 155)
      << "sdk init debug:" << config.debug << ", db path:" << config.db_dir;
}

void TallyClient::set_common_params(const TallyParams& params) {
  TallyParams& common = GetCommonParams();
  MergeParams(common, params, true);
  TALLY_LOG(1, kLogFile, "TallyClient::set_common_params", 168) << "Live Debug Device Id: " << common["A3"];
}

void TallyClient::Report(const std::string& event_code, const TallyParams& params, int32_t priority) {
  const int64_t event_time = EventTimeNow();
  TransportMgr* const transport = Transport();
  if (!transport) return;  // the process is ending: nothing can store the event any more
  auto request = std::make_shared<TallyRequest>(event_code, MakeTallyRequest(event_code, params, event_time));
  if (request->body.empty()) {
    TALLY_LOG(3, kLogFile, "TallyClient::Report", 188) << "MakeTallyRequest FAILED. event_code: " << event_code;
    return;
  }
  request->priority = priority;
  request->event_time = event_time;
  transport->AddRequest(request);
}

void TallyClient::UninitSDK() {
  if (TransportMgr* transport = Transport()) transport->Stop();
}

TallyParams MakeTallyRequest(const std::string& event_code, const TallyParams& params, int64_t event_time) {
  TallyParams result;
  MergeParams(result, params, true);
  MergeParams(result, GetCommonParams(), false);
  result["event_time"] = std::to_string(event_time);
  result["event_code"] = event_code;
  result["seq"] = std::to_string(g_sequence.fetch_add(1));
  result["log_version"] = kTallyLogVersion;
  result["log_id"] = CreateGuidString();
  result["report_count"] = "0";
  for (const auto& [key, provider] : GetOverrideParams()) {
    result[key] = Utf8Check(provider ? provider() : std::string());
  }
  return result;
}

void MergeParams(TallyParams& target, const TallyParams& source, bool check) {
  for (const auto& [key, value] : source) target[key] = check ? Utf8Check(value) : value;
}

std::string Utf8Check(const std::string& value) {
  if (value.empty()) return value;
  Utf8String string;
  AssignOrClear(string, value);
  if (!string.Empty()) return value;

  // Not UTF-8: read it as ANSI text. The room for the result is twice the
  // input with its terminator; what needs more is not converted.
  const size_t length = value.size();
  if (length + 1 > static_cast<size_t>(INT32_MAX / 2)) return kInvalidUtf8Text;
  std::vector<char> ansi(value.begin(), value.end());
  ansi.push_back('\0');
  std::vector<char> utf8(2 * (length + 1), '\0');
  AnsiToUtf8(ansi.data(), static_cast<int>(ansi.size()), utf8.data(), static_cast<int>(utf8.size()));
  const std::string converted(utf8.data());  // up to the first zero byte
  AssignOrClear(string, converted);
  if (!string.Empty()) return converted;
  return kInvalidUtf8Text;
}

int AnsiToUtf8(const char* text, int length, char* out, int out_size) {
  if (!text || length <= 0) return 0;
  const int wide_length = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
  if (wide_length <= 0) return 0;
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[static_cast<size_t>(wide_length) + 1]());
  if (!wide) return 0;
  if (MultiByteToWideChar(CP_ACP, 0, text, length, wide.get(), wide_length) != wide_length) return 0;
  if (!out || out_size <= 0) {
    return WideCharToMultiByte(CP_UTF8, 0, wide.get(), wide_length, nullptr, 0, nullptr, nullptr);
  }
  return WideCharToMultiByte(CP_UTF8, 0, wide.get(), wide_length, out, out_size, nullptr, nullptr);
}

std::string CreateGuidString() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return std::string();
  char text[40] = {0};
  std::snprintf(text, sizeof(text), "%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX",
                static_cast<unsigned long>(guid.Data1), static_cast<unsigned short>(guid.Data2),
                static_cast<unsigned short>(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}
