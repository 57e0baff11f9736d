#include "tcp_connection.h"

#include <cstdio>

TcpConnection::TcpConnection(int32_t connect_wait_ms, int32_t receive_timeout_ms)
    : receive_timeout_ms_(receive_timeout_ms) {
  connect_wait_.tv_sec = connect_wait_ms / 1000;
  connect_wait_.tv_usec = (connect_wait_ms % 1000) * 1000;
}

TcpConnection::~TcpConnection() { Close(); }

bool TcpConnection::Connect(u_long address, u_short port) {
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  int buffer_size = 65536;
  setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer_size), sizeof(buffer_size));
  setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer_size), sizeof(buffer_size));
  DWORD receive_timeout = static_cast<DWORD>(receive_timeout_ms_);
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&receive_timeout),
             sizeof(receive_timeout));

  // Non-blocking connect bounded by select: a host that never answers costs
  // the connect wait, not the system's connect time-out.
  u_long non_blocking = 1;
  if (ioctlsocket(socket_, FIONBIO, &non_blocking) != 0) return false;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = port;
  peer.sin_addr.s_addr = static_cast<ULONG>(address);
  connect(socket_, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  non_blocking = 0;
  if (ioctlsocket(socket_, FIONBIO, &non_blocking) != 0) return false;

  fd_set writable;
  fd_set failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(socket_, &writable);
  FD_SET(socket_, &failed);
  timeval wait = connect_wait_;
  select(0, nullptr, &writable, &failed, &wait);
  connected_ = FD_ISSET(socket_, &writable) != 0;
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
    if (n <= 0) return -1;
    sent += n;
  }
  return length;
}

bool TcpConnection::ReceiveAll(std::string& response) {
  for (;;) {
    const int n = (socket_ == INVALID_SOCKET) ? SOCKET_ERROR : recv(socket_, buffer_, sizeof(buffer_), 0);
    if (n > 0) {
      response.append(buffer_, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return true;
    std::printf("recv failed with error: %d\n", WSAGetLastError());
    std::fflush(stdout);
    return false;
  }
}

void TcpConnection::Close() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  connected_ = false;
  socket_ = INVALID_SOCKET;
}
