// The transports that carry one packed request to the collector.
#pragma once

#include <cstdint>
#include <string>

class TallyUploader {
 public:
  // Sends `body` to host:port and appends the whole reply to `response`;
  // true on success.
  virtual bool DoRequest(const std::string& host, uint32_t port, const std::string& body,
                         std::string& response) = 0;

 protected:
  // Held only as std::shared_ptr made from the concrete class, which
  // destroys it correctly; never deleted through this base.
  ~TallyUploader() = default;
};

// One TCP connection per attempt: connect, send the frame, half-close,
// read the reply until the collector closes.
class TcpUploader : public TallyUploader {
 public:
  bool DoRequest(const std::string& host, uint32_t port, const std::string& body,
                 std::string& response) override;
};

// Not supported by this SDK: every attempt fails.
class HttpUploader : public TallyUploader {
 public:
  bool DoRequest(const std::string& host, uint32_t port, const std::string& body,
                 std::string& response) override;
};
