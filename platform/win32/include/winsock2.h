// Winsock 2 for the POSIX build: the calls, types and result codes that the
// reporting SDK's TCP uploader and thread pool use, with Windows semantics on
// top of BSD sockets:
//   - SOCKET is an unsigned handle, INVALID_SOCKET has all bits set, and
//     failures return SOCKET_ERROR with the reason in WSAGetLastError()
//     (a WSA* code, the same slot as GetLastError()).
//   - Every call fails with WSANOTINITIALISED unless WSAStartup has been
//     called (and not balanced by WSACleanup) somewhere in the process.
//   - SO_RCVTIMEO / SO_SNDTIMEO take a DWORD of milliseconds (0 = none); a
//     receive that times out fails with WSAETIMEDOUT.
//   - select ignores its first argument; a failed non-blocking connect is
//     reported in the exception set, not the write set.
//   - send never raises SIGPIPE.
//   - gethostbyname keeps its result per thread, so that several threads may
//     resolve names at once; the result stays valid until the same thread's
//     next call.
//
// The BSD structures (sockaddr_in, in_addr, hostent, timeval) and the
// address/protocol constants are the system's own; the function names below
// are mapped onto the stand-in's implementations so that they never collide
// with the C library's functions of the same name.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "win32_types.h"

typedef UINT_PTR SOCKET;
typedef unsigned long u_long;  // as the C library already declares it
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef struct sockaddr SOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct hostent HOSTENT;
typedef struct hostent* LPHOSTENT;
typedef struct in_addr IN_ADDR;
typedef struct timeval TIMEVAL;

#define INVALID_SOCKET (static_cast<SOCKET>(~static_cast<SOCKET>(0)))
#define SOCKET_ERROR (-1)

#ifndef MAKEWORD
#define MAKEWORD(low, high) \
  (static_cast<WORD>((static_cast<BYTE>(low)) | (static_cast<WORD>(static_cast<BYTE>(high)) << 8)))
#endif

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
};
typedef WSADATA* LPWSADATA;

// shutdown() directions.
#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

// ioctlsocket() commands.
#define FIONBIO (static_cast<long>(0x8004667EUL))

// Winsock's fd_set: a counted array of sockets (any handle values), not a
// bit mask. The C library's fd_set stays declared but unused by this code.
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ZERO
#undef FD_ISSET
#define FD_SETSIZE 64
struct win32_fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
};
#define fd_set win32_fd_set

int __WSAFDIsSet(SOCKET s, win32_fd_set* set);

#define FD_ZERO(set) (((win32_fd_set*)(set))->fd_count = 0)
#define FD_ISSET(s, set) __WSAFDIsSet(static_cast<SOCKET>(s), (win32_fd_set*)(set))
#define FD_SET(s, set)                                                            \
  do {                                                                            \
    win32_fd_set* fd_set_ptr_ = (win32_fd_set*)(set);                             \
    u_int fd_i_ = 0;                                                              \
    for (; fd_i_ < fd_set_ptr_->fd_count; ++fd_i_) {                              \
      if (fd_set_ptr_->fd_array[fd_i_] == static_cast<SOCKET>(s)) break;          \
    }                                                                             \
    if (fd_i_ == fd_set_ptr_->fd_count && fd_set_ptr_->fd_count < FD_SETSIZE) {   \
      fd_set_ptr_->fd_array[fd_i_] = static_cast<SOCKET>(s);                      \
      ++fd_set_ptr_->fd_count;                                                    \
    }                                                                             \
  } while (0)
#define FD_CLR(s, set)                                                            \
  do {                                                                            \
    win32_fd_set* fd_set_ptr_ = (win32_fd_set*)(set);                             \
    for (u_int fd_i_ = 0; fd_i_ < fd_set_ptr_->fd_count; ++fd_i_) {               \
      if (fd_set_ptr_->fd_array[fd_i_] == static_cast<SOCKET>(s)) {               \
        for (; fd_i_ + 1 < fd_set_ptr_->fd_count; ++fd_i_) {                      \
          fd_set_ptr_->fd_array[fd_i_] = fd_set_ptr_->fd_array[fd_i_ + 1];        \
        }                                                                         \
        --fd_set_ptr_->fd_count;                                                  \
        break;                                                                    \
      }                                                                           \
    }                                                                             \
  } while (0)

// Winsock error codes (WSAGetLastError).
#define WSABASEERR 10000
#define WSAEINTR 10004L
#define WSAEBADF 10009L
#define WSAEACCES 10013L
#define WSAEFAULT 10014L
#define WSAEINVAL 10022L
#define WSAEMFILE 10024L
#define WSAEWOULDBLOCK 10035L
#define WSAEINPROGRESS 10036L
#define WSAEALREADY 10037L
#define WSAENOTSOCK 10038L
#define WSAEDESTADDRREQ 10039L
#define WSAEMSGSIZE 10040L
#define WSAEPROTOTYPE 10041L
#define WSAENOPROTOOPT 10042L
#define WSAEPROTONOSUPPORT 10043L
#define WSAESOCKTNOSUPPORT 10044L
#define WSAEOPNOTSUPP 10045L
#define WSAEPFNOSUPPORT 10046L
#define WSAEAFNOSUPPORT 10047L
#define WSAEADDRINUSE 10048L
#define WSAEADDRNOTAVAIL 10049L
#define WSAENETDOWN 10050L
#define WSAENETUNREACH 10051L
#define WSAENETRESET 10052L
#define WSAECONNABORTED 10053L
#define WSAECONNRESET 10054L
#define WSAENOBUFS 10055L
#define WSAEISCONN 10056L
#define WSAENOTCONN 10057L
#define WSAESHUTDOWN 10058L
#define WSAETIMEDOUT 10060L
#define WSAECONNREFUSED 10061L
#define WSAEHOSTDOWN 10064L
#define WSAEHOSTUNREACH 10065L
#define WSASYSNOTREADY 10091L
#define WSAVERNOTSUPPORTED 10092L
#define WSANOTINITIALISED 10093L
#define WSAHOST_NOT_FOUND 11001L
#define WSATRY_AGAIN 11002L
#define WSANO_RECOVERY 11003L
#define WSANO_DATA 11004L

// The stand-in's implementations; the Winsock names map onto them.
int win32_WSAStartup(WORD version_requested, LPWSADATA data);
int win32_WSACleanup();
int win32_WSAGetLastError();
void win32_WSASetLastError(int error);
struct hostent* win32_gethostbyname(const char* name);
SOCKET win32_socket(int af, int type, int protocol);
int win32_setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
int win32_ioctlsocket(SOCKET s, long cmd, u_long* argp);
int win32_connect(SOCKET s, const struct sockaddr* name, int namelen);
int win32_select(int nfds, win32_fd_set* readfds, win32_fd_set* writefds, win32_fd_set* exceptfds,
                 const struct timeval* timeout);
int win32_send(SOCKET s, const char* buf, int len, int flags);
int win32_recv(SOCKET s, char* buf, int len, int flags);
int win32_shutdown(SOCKET s, int how);
int win32_closesocket(SOCKET s);

#define WSAStartup win32_WSAStartup
#define WSACleanup win32_WSACleanup
#define WSAGetLastError win32_WSAGetLastError
#define WSASetLastError win32_WSASetLastError
#define gethostbyname win32_gethostbyname
#define socket win32_socket
#define setsockopt win32_setsockopt
#define ioctlsocket win32_ioctlsocket
#define connect win32_connect
#define select win32_select
#define send win32_send
#define recv win32_recv
#define shutdown win32_shutdown
#define closesocket win32_closesocket
