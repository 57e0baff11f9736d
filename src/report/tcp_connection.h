// One TCP connection to the collector, used for exactly one upload attempt.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <string>

class TcpConnection {
 public:
  // connect_wait_ms bounds the connect step; receive_timeout_ms is how long
  // a receive waits for data. Once `running` answers false (the transport
  // stops), neither wait lasts longer than stopping_wait_ms, counted from its
  // start: an attempt in progress gives up as soon as one begun then would.
  TcpConnection(int32_t connect_wait_ms, int32_t receive_timeout_ms, std::function<bool()> running = nullptr,
                int32_t stopping_wait_ms = 500);
  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  // IPv4 TCP connect to address:port (both in network byte order).
  bool Connect(u_long address, u_short port);
  // Sends every byte; the count sent, or -1.
  int SendAll(const char* data, int length);
  // Appends everything received until the peer closes; false on an error or
  // a receive time-out (bytes that did arrive stay in `response`).
  bool ReceiveAll(std::string& response);
  void Close();

  bool connected() const { return connected_; }
  SOCKET handle() const { return socket_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  bool connected_ = false;
  // The wait limit now: `full`, or the stopping limit once stopping.
  int32_t WaitLimit(int32_t full) const;

  int32_t connect_wait_ms_ = 0;
  int32_t receive_timeout_ms_ = 0;
  std::function<bool()> running_;
  int32_t stopping_wait_ms_ = 0;
  char buffer_[512];
};
