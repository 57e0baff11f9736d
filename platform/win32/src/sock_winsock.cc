// Winsock on BSD sockets. See winsock2.h for the semantics kept.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "winsock2.h"

// From here on the plain names are the C library's.
#undef socket
#undef setsockopt
#undef connect
#undef select
#undef send
#undef recv
#undef shutdown
#undef gethostbyname

namespace {

// The number of WSAStartup calls not yet matched by WSACleanup, across all threads.
std::atomic<int> g_startups{0};

// Winsock errors share the thread's last-error slot, which is why WSAGetLastError reads
// GetLastError.
void SetWsaError(int error) { SetLastError(static_cast<DWORD>(error)); }

int WsaFromErrno(int err) {
  // Several errno values fold into one code, for example EBADF and ENOTSOCK into WSAENOTSOCK,
  // ENOMEM into WSAENOBUFS and EPIPE into WSAESHUTDOWN. Any unlisted errno becomes WSAEINVAL.
  switch (err) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // The guard is needed because where the two values are equal, a second case label for the same
    // value would not compile.
    case EWOULDBLOCK:
#endif
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking connect under way
    case EALREADY: return WSAEALREADY;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case EPIPE: return WSAESHUTDOWN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// Every call but WSAStartup needs a started Winsock.
bool Started() {
  // Socket calls fail with WSANOTINITIALISED until a WSAStartup succeeds.
  if (g_startups.load() > 0) return true;
  SetWsaError(WSANOTINITIALISED);
  return false;
}

bool ToFd(SOCKET s, int* fd) {
  // The descriptor is the handle's integer value. INVALID_SOCKET, and values that do not fit in an
  // int, fail with WSAENOTSOCK. Whether the descriptor is open is not checked here.
  if (s == INVALID_SOCKET || s > static_cast<SOCKET>(INT_MAX)) {
    SetWsaError(WSAENOTSOCK);
    return false;
  }
  *fd = static_cast<int>(s);
  return true;
}

bool IsNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // If fcntl fails, the socket is reported as blocking.
  return flags != -1 && (flags & O_NONBLOCK) != 0;
}

// A would-block on a blocking socket means that its SO_RCVTIMEO/SO_SNDTIMEO
// ran out, which Winsock reports as a time-out.
int WsaFromIoErrno(int fd, int err) {
  // Example: a blocking recv whose 500 ms SO_RCVTIMEO runs out reports WSAETIMEDOUT. The same
  // errno on a non-blocking socket reports WSAEWOULDBLOCK.
  if ((err == EAGAIN || err == EWOULDBLOCK) && !IsNonBlocking(fd)) return WSAETIMEDOUT;
  return WsaFromErrno(err);
}

int WsaFromAddrInfo(int rc) {
  // Maps getaddrinfo results to Winsock name errors. EAI_NODATA and EAI_ADDRFAMILY are mapped only
  // where the C library defines them.
  switch (rc) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    default: return WSANO_RECOVERY;
  }
}

// The per-thread result of gethostbyname.
struct HostEntry {
  // The entry's pointers lead into name, address_list and aliases of this same object. The next
  // lookup on the same thread overwrites it, so a result is valid only until then.
  hostent entry{};
  std::string name;
  std::vector<in_addr> addresses;
  std::vector<char*> address_list;
  // An alias list holding only its terminator: no aliases are reported.
  char* aliases[1] = {nullptr};
};

thread_local HostEntry t_host;

}  // namespace

int win32_WSAStartup(WORD version_requested, LPWSADATA data) {
  if (data == nullptr) return WSAEFAULT;
  // The low byte of the version word is the major version and the high byte the minor, so 2.2 is
  // 0x0202 and 1.1 is 0x0101.
  const BYTE major = static_cast<BYTE>(version_requested & 0xFF);
  const BYTE minor = static_cast<BYTE>(version_requested >> 8);
  std::memset(data, 0, sizeof(*data));
  data->wHighVersion = MAKEWORD(2, 2);
  // Major version 0 returns WSAVERNOTSUPPORTED without raising the count, so no WSACleanup is
  // owed. Errors are returned directly, not stored as the last error.
  if (major < 1) {
    data->wVersion = MAKEWORD(2, 2);
    return WSAVERNOTSUPPORTED;
  }
  // Requests of 2.2 or later are granted as 2.2; for example 3.0 gets 0x0202. Earlier ones, such
  // as 1.1, get exactly what they asked for.
  data->wVersion = (major > 2 || (major == 2 && minor >= 2)) ? MAKEWORD(2, 2) : version_requested;
  std::strcpy(data->szDescription, "WinSock 2.0");
  std::strcpy(data->szSystemStatus, "Running");
  // Each success must be matched by one WSACleanup.
  g_startups.fetch_add(1);
  return 0;
}

int win32_WSACleanup() {
  int current = g_startups.load();
  // The compare-and-swap loop lets cleanups on several threads race without taking the count below
  // zero. A cleanup with nothing started fails.
  while (current > 0) {
    if (g_startups.compare_exchange_weak(current, current - 1)) return 0;
  }
  SetWsaError(WSANOTINITIALISED);
  return SOCKET_ERROR;
}

int win32_WSAGetLastError() { return static_cast<int>(GetLastError()); }

void win32_WSASetLastError(int error) { SetWsaError(error); }

int __WSAFDIsSet(SOCKET s, win32_fd_set* set) {
  // Only the first fd_count entries are searched.
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] == s) return 1;
  }
  return 0;
}

struct hostent* win32_gethostbyname(const char* name) {
  if (!Started()) return nullptr;
  if (name == nullptr) {
    SetWsaError(WSAEFAULT);
    return nullptr;
  }
  addrinfo hints{};
  // Only IPv4 addresses are asked for. The stream socket type keeps getaddrinfo from listing each
  // address once per socket type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(name, nullptr, &hints, &list);
  if (rc != 0) {
    SetWsaError(WsaFromAddrInfo(rc));
    return nullptr;
  }
  HostEntry& host = t_host;
  // The canonical name is used when given; otherwise the name as passed.
  host.name = (list->ai_canonname != nullptr) ? list->ai_canonname : name;
  host.addresses.clear();
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    bool seen = false;
    // Repeated addresses are skipped, keeping the order in which they first appear.
    for (const in_addr& a : host.addresses) seen = seen || a.s_addr == address.s_addr;
    if (!seen) host.addresses.push_back(address);
  }
  ::freeaddrinfo(list);
  // A name with no IPv4 address fails with WSANO_DATA.
  if (host.addresses.empty()) {
    SetWsaError(WSANO_DATA);
    return nullptr;
  }
  // The pointer list is built only once addresses is complete, because growing the vector would
  // move the addresses the pointers lead to.
  host.address_list.clear();
  for (in_addr& a : host.addresses) host.address_list.push_back(reinterpret_cast<char*>(&a));
  host.address_list.push_back(nullptr);
  host.entry.h_name = host.name.data();
  host.entry.h_aliases = host.aliases;
  host.entry.h_addrtype = AF_INET;
  host.entry.h_length = sizeof(in_addr);
  host.entry.h_addr_list = host.address_list.data();
  return &host.entry;
}

SOCKET win32_socket(int af, int type, int protocol) {
  if (!Started()) return INVALID_SOCKET;
  // SOCK_CLOEXEC keeps sockets from passing into programs started by exec.
  const int fd = ::socket(af, type | SOCK_CLOEXEC, protocol);
  if (fd < 0) {
    SetWsaError(WsaFromErrno(errno));
    return INVALID_SOCKET;
  }
  return static_cast<SOCKET>(fd);
}

int win32_setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int fd = -1;
  if (!Started() || !ToFd(s, &fd)) return SOCKET_ERROR;
  if (optval == nullptr || optlen < 0) {
    SetWsaError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  int rc = 0;
  // Winsock gives these time-outs as a DWORD of milliseconds, while the C library takes a timeval.
  // Example: 1500 becomes tv_sec 1 and tv_usec 500000.
  if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
    // Winsock takes a DWORD of milliseconds; 0 means no time-out.
    if (optlen < static_cast<int>(sizeof(DWORD))) {
      SetWsaError(WSAEFAULT);
      return SOCKET_ERROR;
    }
    DWORD ms = 0;
    std::memcpy(&ms, optval, sizeof(ms));
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    rc = ::setsockopt(fd, level, optname, &tv, sizeof(tv));
  } else {
    // All other options are passed through unchanged.
    rc = ::setsockopt(fd, level, optname, optval, static_cast<socklen_t>(optlen));
  }
  if (rc != 0) {
    SetWsaError(WsaFromErrno(errno));
    return SOCKET_ERROR;
  }
  return 0;
}

int win32_ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  int fd = -1;
  if (!Started() || !ToFd(s, &fd)) return SOCKET_ERROR;
  if (argp == nullptr) {
    SetWsaError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // FIONBIO is the only command served. A nonzero *argp makes the socket non-blocking and zero
  // makes it blocking.
  if (cmd != FIONBIO) {
    SetWsaError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) {
    SetWsaError(WsaFromErrno(errno));
    return SOCKET_ERROR;
  }
  const int wanted = (*argp != 0) ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  // F_SETFL runs only when the mode actually changes.
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) == -1) {
    SetWsaError(WsaFromErrno(errno));
    return SOCKET_ERROR;
  }
  return 0;
}

int win32_connect(SOCKET s, const struct sockaddr* name, int namelen) {
  int fd = -1;
  if (!Started() || !ToFd(s, &fd)) return SOCKET_ERROR;
  if (name == nullptr || namelen <= 0) {
    SetWsaError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  // A non-blocking connect sets EINPROGRESS, which WsaFromErrno reports as WSAEWOULDBLOCK, as
  // Winsock does.
  if (::connect(fd, name, static_cast<socklen_t>(namelen)) != 0) {
    SetWsaError(WsaFromErrno(errno));
    return SOCKET_ERROR;
  }
  return 0;
}

int win32_select(int /*nfds: ignored, as by Winsock*/, win32_fd_set* readfds, win32_fd_set* writefds,
                 win32_fd_set* exceptfds, const struct timeval* timeout) {
  // The three sets are merged into one entry per socket, the entries are polled once, and the sets
  // are rewritten with the ready sockets. A socket ready in two sets counts twice in the result.
  if (!Started()) return SOCKET_ERROR;
  struct Entry {
    SOCKET s;
    bool read, write, except;
  };
  std::vector<Entry> entries;
  auto add = [&entries](win32_fd_set* set, int which) {
    if (set == nullptr) return;
    // The FD_SETSIZE bound keeps a too-large fd_count from reading past the array.
    for (u_int i = 0; i < set->fd_count && i < FD_SETSIZE; ++i) {
      Entry* found = nullptr;
      for (Entry& e : entries) {
        if (e.s == set->fd_array[i]) found = &e;
      }
      if (found == nullptr) {
        entries.push_back({set->fd_array[i], false, false, false});
        found = &entries.back();
      }
      (which == 0 ? found->read : which == 1 ? found->write : found->except) = true;
    }
  };
  add(readfds, 0);
  add(writefds, 1);
  add(exceptfds, 2);
  // With every set null or empty the call fails with WSAEINVAL at once instead of sleeping.
  if (entries.empty()) {
    SetWsaError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  std::vector<pollfd> polls;
  for (const Entry& e : entries) {
    int fd = -1;
    // One invalid handle fails the whole call before any wait.
    if (!ToFd(e.s, &fd)) return SOCKET_ERROR;
    short events = 0;
    if (e.read) events |= POLLIN;
    if (e.write) events |= POLLOUT;
    if (e.except) events |= POLLPRI;
    polls.push_back({fd, events, 0});
  }

  using Clock = std::chrono::steady_clock;
  const bool forever = timeout == nullptr;
  Clock::time_point deadline{};
  if (!forever) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
      SetWsaError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    // An absolute deadline lets a wait cut short by EINTR resume with only the time left. Example:
    // {2, 500000} ends 2.5 s after this line.
    deadline = Clock::now() + std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
  }
  int ready = 0;
  for (;;) {
    int wait_ms = -1;
    if (!forever) {
      // Rounding up keeps poll from waking a fraction of a millisecond early. The value is clamped
      // to poll's int range, and a passed deadline becomes a zero-time check.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
    ready = ::poll(polls.data(), polls.size(), wait_ms);
    if (ready >= 0) break;
    if (errno != EINTR) {
      SetWsaError(WsaFromErrno(errno));
      return SOCKET_ERROR;
    }
  }
  for (const pollfd& p : polls) {
    // POLLNVAL means a descriptor is not open. The call fails before the sets are cleared, so the
    // caller's sets stay as they were.
    if (p.revents & POLLNVAL) {
      SetWsaError(WSAENOTSOCK);
      return SOCKET_ERROR;
    }
  }

  if (readfds != nullptr) FD_ZERO(readfds);
  if (writefds != nullptr) FD_ZERO(writefds);
  if (exceptfds != nullptr) FD_ZERO(exceptfds);
  int count = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const short r = polls[i].revents;
    // A socket with a pending error is one whose non-blocking connect failed
    // (or that was reset): Winsock reports a failed connect as an exception,
    // never as writable.
    const bool error = (r & POLLERR) != 0;
    // A hang-up or an error also counts as readable, so the next recv reports the end of the
    // stream or the error.
    if (e.read && (r & (POLLIN | POLLHUP | POLLERR))) {
      FD_SET(e.s, readfds);
      ++count;
    }
    if (e.write && (r & POLLOUT) && !error) {
      FD_SET(e.s, writefds);
      ++count;
    }
    if (e.except && ((r & POLLPRI) || error)) {
      FD_SET(e.s, exceptfds);
      ++count;
    }
  }
  return count;
}

namespace {

// send and recv: the checks of the buffer, then `io(fd, length)` again after
// each interruption by a signal.
template <class Io>
int TransferBytes(SOCKET s, const char* buf, int len, Io io) {
  // A length of 0 is allowed with a null buffer. The byte count returned fits in an int, because
  // it cannot exceed len.
  int fd = -1;
  if (!Started() || !ToFd(s, &fd)) return SOCKET_ERROR;
  if (len < 0 || (buf == nullptr && len > 0)) {
    SetWsaError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  for (;;) {
    const ssize_t n = io(fd, static_cast<size_t>(len));
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    SetWsaError(WsaFromIoErrno(fd, errno));
    return SOCKET_ERROR;
  }
}

}  // namespace

int win32_send(SOCKET s, const char* buf, int len, int flags) {
  // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE, reported as WSAESHUTDOWN, instead
  // of raising SIGPIPE.
  return TransferBytes(s, buf, len, [&](int fd, size_t n) { return ::send(fd, buf, n, flags | MSG_NOSIGNAL); });
}

int win32_recv(SOCKET s, char* buf, int len, int flags) {
  // A return of 0 means the peer closed the connection in order.
  return TransferBytes(s, buf, len, [&](int fd, size_t n) { return ::recv(fd, buf, n, flags); });
}

int win32_shutdown(SOCKET s, int how) {
  int fd = -1;
  if (!Started() || !ToFd(s, &fd)) return SOCKET_ERROR;
  int native = 0;
  // Any value other than the three SD_ constants fails with WSAEINVAL.
  switch (how) {
    case SD_RECEIVE: native = SHUT_RD; break;
    case SD_SEND: native = SHUT_WR; break;
    case SD_BOTH: native = SHUT_RDWR; break;
    default: SetWsaError(WSAEINVAL); return SOCKET_ERROR;
  }
  if (::shutdown(fd, native) != 0) {
    SetWsaError(WsaFromErrno(errno));
    return SOCKET_ERROR;
  }
  return 0;
}

int win32_closesocket(SOCKET s) {
  int fd = -1;
  if (!Started() || !ToFd(s, &fd)) return SOCKET_ERROR;
  // EINTR from close counts as success, and the close is not tried again.
  if (::close(fd) != 0 && errno != EINTR) {
    SetWsaError(WsaFromErrno(errno));
    return SOCKET_ERROR;
  }
  return 0;
}
