/*
 * Wraps one socket for a single upload attempt: Connect opens it with a select-bounded connect,
 * SendAll writes the whole frame, ReceiveAll reads until the peer closes, and Close, also run by
 * the destructor, releases it. Both waits are cut into 100 ms slices, and after each one WaitLimit
 * asks running_ again, so a stop shortens the rest of the wait.
 */
#include "tcp_connection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

namespace {

// Waits are cut into slices this long, so that a stop is noticed at once.
constexpr int32_t kWaitSliceMs = 100;

using Clock = std::chrono::steady_clock;

int32_t MsSince(Clock::time_point start) {
  return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

}  // namespace

TcpConnection::TcpConnection(int32_t connect_wait_ms, int32_t receive_timeout_ms, std::function<bool()> running,
                             int32_t stopping_wait_ms)
    : connect_wait_ms_(connect_wait_ms),
      receive_timeout_ms_(receive_timeout_ms),
      running_(std::move(running)),
      stopping_wait_ms_(stopping_wait_ms) {}

TcpConnection::~TcpConnection() { Close(); }

int32_t TcpConnection::WaitLimit(int32_t full) const {
  // With no running_ function the full limit always holds. Example: full 3000, stopping 500; a
  // connect 800 ms in when the stop begins gets left 0 at its next slice and gives up.
  if (running_ && !running_()) return std::min(full, stopping_wait_ms_);
  return full;
}

bool TcpConnection::Connect(u_long address, u_short port) {
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  int buffer_size = 65536;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer_size), sizeof(buffer_size));
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer_size), sizeof(buffer_size));
  // Each receive call waits one slice; ReceiveAll adds the slices up to the
  // receive time-out.
  DWORD receive_slice = static_cast<DWORD>(std::min(receive_timeout_ms_, kWaitSliceMs));
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_slice),
             sizeof(receive_slice));

  // Non-blocking connect bounded by select: a host that never answers costs
  // the connect wait, not the system's connect time-out.
  u_long non_blocking = 1;
  if (ioctlsocket(socket_, FIONBIO, &non_blocking) != 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = port;
  peer.sin_addr.s_addr = static_cast<ULONG>(address);
  // The result goes unchecked: a non-blocking connect normally reports that it is still in
  // progress, and select below gives the outcome.
  connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  non_blocking = 0;
  // Blocking again, so send and recv block, recv for at most one receive slice.
  if (ioctlsocket(socket_, FIONBIO, &non_blocking) != 0) return false;

  const Clock::time_point start = Clock::now();
  for (;;) {
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket_, &writable);
    FD_SET(socket_, &failed);
    // Example: a 3000 ms connect wait allows up to 30 slices; the loop ends early when select
    // reports the socket writable or failed, and connected_ is true only for writable.
    const int32_t left = std::max(0, WaitLimit(connect_wait_ms_) - MsSince(start));
    timeval wait{0, static_cast<long>(std::min(left, kWaitSliceMs)) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    connected_ = ready > 0 && FD_ISSET(socket_, &writable) != 0;
    if (ready != 0 || left == 0) break;
  }
  if (!connected_) {
    Close();
    return false;
  }
  return true;
}

int TcpConnection::SendAll(const char* data, int length) {
  if (!connected_ || length < 1) return -1;
  int sent = 0;
  while (sent < length) {
    const int n = send(socket_, data + sent, length - sent, 0);
    // send may take only part of the buffer, so the loop resumes after what it took.
    if (n <= 0) return -1;
    sent += n;
  }
  return length;
}

bool TcpConnection::ReceiveAll(std::string& response) {
  Clock::time_point waiting_since = Clock::now();
  for (;;) {
    const int n = (socket_ == INVALID_SOCKET) ? SOCKET_ERROR : recv(socket_, buffer_, sizeof(buffer_), 0);
    if (n > 0) {
      response.append(buffer_, static_cast<size_t>(n));
      // The time-out counts from the last data received, not from the start of the reply.
      waiting_since = Clock::now();
      continue;
    }
    if (n == 0) return true;
    const int error = WSAGetLastError();
    // A WSAETIMEDOUT here ends one slice, not the wait, until the limit is reached.
    if (error == WSAETIMEDOUT && MsSince(waiting_since) < WaitLimit(receive_timeout_ms_)) continue;
    std::printf("recv failed with error: %d\n", error);
    std::fflush(stdout);
    return false;
  }
}

void TcpConnection::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  connected_ = false;
  // Resetting the handle turns a second Close, such as the destructor's, into a no-op.
  socket_ = INVALID_SOCKET;
}
