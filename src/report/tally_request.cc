/*
 * Turns one event into upload attempts: the constructor picks the uploader from the configured
 * transport type and packs the frame at once; Run, on a pool thread, sends that frame to an
 * endpoint read anew each time, judges the reply and hands the request back to TransportMgr as
 * succeeded or failed.
 */
#include "tally_request.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "packing.h"
#include "tally_config.h"
#include "tally_uploader.h"
#include "transport_mgr.h"
#include "utils/log/log.h"
#include "utils/tallyutils.h"

namespace {

constexpr uint32_t kCollectorPort = 8081;
constexpr int kPackAttempts = 3;

// "HOST:PORT" with a non-empty host and a port of 1 to 65535.
bool ParseEndpoint(const std::string& text, CollectorEndpoint& endpoint) {
  const size_t colon = text.rfind(':');
  // The last colon splits host from port, so the host may hold colons. At most five digits may
  // follow: "h:123456" fails on length, "h:99999" on range. endpoint is written only on success,
  // so a failed parse keeps the built-in values.
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size() || colon + 6 < text.size()) return false;
  uint32_t port = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    port = port * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  if (port == 0 || port > 65535) return false;
  endpoint.host = text.substr(0, colon);
  endpoint.port = port;
  return true;
}

}  // namespace

CollectorEndpoint GetCollectorEndpoint() {
  CollectorEndpoint endpoint{TALLY_COLLECTOR_HOST, kCollectorPort};
  char value[512];
  const DWORD length = GetEnvironmentVariableA("TALLY_COLLECTOR", value, sizeof(value));
  if (length == 0) return endpoint;
  // When the value does not fit, the call returns the size it needs, at least the buffer's; the
  // value then becomes empty text, fails parsing and falls back to the built-in collector.
  const std::string text = length < sizeof(value) ? std::string(value, length) : std::string();
  if (!ParseEndpoint(text, endpoint)) {
    static std::atomic<bool> reported{false};
    // Logged once per process, however many attempts read the bad value.
    if (!reported.exchange(true)) {
      TALLY_LOG_ERROR("src\\report\\tally_request", "GetCollectorEndpoint", 48)
          << "TALLY_COLLECTOR is not HOST:PORT, using the built-in collector: " << text;
    }
  }
  return endpoint;
}

TallyRequest::TallyRequest(const std::string& event_code_in, const std::map<std::string, std::string>& params_in)
    : event_code(event_code_in), params(params_in) {
  if (GetTallyConfig().transport_type == 1) {
    uploader = std::make_shared<TcpUploader>();
  } else {
    uploader = std::make_shared<HttpUploader>();
  }
  Pack();
}

void TallyRequest::Pack() {
  for (int attempt = 0; attempt < kPackAttempts; ++attempt) {
    if (PackTallyRequest(event_code, params, body)) return;
  }
  // An empty body makes Run report a failure without sending.
  body.clear();
}

void TallyRequest::Repack() { Pack(); }

void TallyRequest::Run() {
  const std::shared_ptr<TallyRequest> self = shared_from_this();
  // Counted before the body check, so an attempt that cannot send still moves toward the attempt
  // limit.
  ++report_count;
  TransportMgr& transport = TransportMgr::GetInstance();
  if (body.empty()) {
    utils::LogRequest("Run_Request: [valid]", self);
    transport.PostRequestFailed(self);
    return;
  }
  utils::LogRequest("Run_Request", self);
  const CollectorEndpoint endpoint = GetCollectorEndpoint();
  std::string response;
  if (!uploader->DoRequest(endpoint.host, endpoint.port, body, response)) {
    utils::LogRequest("DoRequest_Failed", self);
    transport.PostRequestFailed(self);
    return;
  }
  if (CheckResponse(response)) {
    transport.PostRequestSucceed(self);
  } else {
    transport.PostRequestFailed(self);
  }
}

bool TallyRequest::CheckResponse(const std::string& response) {
  // An empty or unreadable reply counts as accepted and the request goes down the success path;
  // only a parsed code of -1 rejects it.
  if (response.empty()) {
    utils::LogRequest("Reponse_Empty_As_Success", shared_from_this());
    return true;
  }
  int code = -1;
  if (!UnpackTallyResponse(response, code)) {
    utils::LogRequest("Reponse_Parse_Failed_As_Success", shared_from_this());
    return true;
  }
  return code != -1;
}
