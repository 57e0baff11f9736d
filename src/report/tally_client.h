// The public face of the reporting SDK: configure and start it, set the
// parameters every event carries, report events, stop it.
//
//   TallyConfig config;                       // see tally_config.h
//   config.app_key = "...";
//   TallyClient::InitSDK(config);
//   TallyClient::set_common_params({{"source", "helper"}, ...});
//   TallyClient::Report("event_code", {{"key", "value"}}, 0);
//   ...
//   TallyClient::UninitSDK();                 // at exit; unsent events stay stored
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tally_config.h"

// An event's parameters: key to UTF-8 value.
using TallyParams = std::map<std::string, std::string>;
// Keys whose value is asked for anew for every event.
using OverrideParams = std::map<std::string, std::function<std::string()>>;

// The SDK's version, sent with every event as "log_version".
inline constexpr char kTallyLogVersion[] = "1.1.1.9";
// The application key that replaces the configured one when InitSDK is given
// `debug`.
inline constexpr char kTallyDebugAppKey[] = "YDYZGXIKVXRL9971";

// Static operations over the process-wide state: the configuration record,
// the common parameters, the override providers and the event counter.
class TallyClient {
 public:
  // Stores `config` (with `debug` cleared; a set `debug` swaps in the debug
  // application key), puts the device identifier into the common parameters
  // as "A3", starts the SDK logger and the transport. Call once, before the
  // other operations; a second call runs every step again.
  static void InitSDK(const TallyConfig& config);

  // Merges `params` into the common parameters (keys not named keep their
  // values); every value passes Utf8Check.
  static void set_common_params(const TallyParams& params);

  // Builds the event's parameters, packs the request on this thread and
  // queues it; never waits for the upload. An event that cannot be packed is
  // logged and dropped. Any thread may report, once InitSDK and
  // set_common_params have returned.
  static void Report(const std::string& event_code, const TallyParams& params, int32_t priority);

  // Stops the transport, waiting at most TallyConfig.stop_timeout_ms for what
  // is queued to be sent; the rest stays in the event store for the next run.
  static void UninitSDK();
};

// The event's complete parameters. Later steps replace earlier ones key by
// key: the caller's (each through Utf8Check), then the common parameters, then
// the reserved keys event_time, event_code, seq, log_version, log_id and
// report_count, then every override provider's text (through Utf8Check).
TallyParams MakeTallyRequest(const std::string& event_code, const TallyParams& params, int64_t event_time);

// Stores every pair of `source` into `target`, the value through Utf8Check
// when `check` is set.
void MergeParams(TallyParams& target, const TallyParams& source, bool check);

// `value` when it is empty or valid UTF-8; otherwise its conversion from the
// ANSI code page when that fits in 2 * (size + 1) bytes; otherwise the text
// "Invalid UTF-8 String".
std::string Utf8Check(const std::string& value);

// Converts `length` bytes of ANSI code-page text to UTF-8 into `out`; the
// number of bytes written, 0 when the text yields nothing or does not fit.
// With no `out` (or `out_size` 0) the number of bytes needed.
int AnsiToUtf8(const char* text, int length, char* out, int out_size);

// A new GUID as 36 upper-case characters (8-4-4-4-12); empty when none can be
// made.
std::string CreateGuidString();

// Replaces the override providers with a copy of `params`.
void set_override_params(const OverrideParams& params);

// The process-wide instances.
TallyParams& GetCommonParams();
OverrideParams& GetOverrideParams();
