// One reported event on its way to the collector.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class TallyUploader;

// Created only through std::make_shared: Run, CheckResponse and the outcome
// hand-back take a shared pointer to the request from itself. From the moment
// it is queued, one party at a time works on it (the transport worker, or the
// one pool thread running an attempt), so it has no lock.
class TallyRequest : public std::enable_shared_from_this<TallyRequest> {
 public:
  // Copies the event and packs the upload frame at once (body stays empty when
  // packing fails three times). The uploader follows TallyConfig.transport_type.
  TallyRequest(const std::string& event_code, const std::map<std::string, std::string>& params);

  // One send attempt (on a pool thread); the outcome goes to the transport.
  void Run();
  // Packs `body` again from event_code and params (empty after three failures).
  void Repack();
  // Whether the collector's reply accepts the request.
  bool CheckResponse(const std::string& response);
  std::map<std::string, std::string> GetParams() const { return params; }

  int64_t id = 0;            // row id in the event store; 0 until stored
  int64_t event_time = 0;    // milliseconds since 1970 (UTC)
  uint32_t report_count = 0; // attempts made in this process run
  int32_t priority = 0;      // higher first in the store
  std::string event_code;
  std::string body;          // the packed upload frame; empty: packing failed
  std::map<std::string, std::string> params;
  std::shared_ptr<TallyUploader> uploader;

 private:
  void Pack();
};

// Where every attempt is sent: the built-in collector (TALLY_COLLECTOR_HOST,
// port 8081) unless the environment variable TALLY_COLLECTOR holds
// "HOST:PORT". Read at every attempt.
struct CollectorEndpoint {
  std::string host;
  uint32_t port = 0;
};
CollectorEndpoint GetCollectorEndpoint();
