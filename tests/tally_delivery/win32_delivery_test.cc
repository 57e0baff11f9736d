// The Windows contracts the delivery code relies on, as the POSIX stand-ins
// keep them: Winsock error reporting, time-outs and connect results, a
// per-thread gethostbyname, events, waits and APCs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

// Last: the Winsock names are macros over the stand-in.
#include <windows.h>
#include <winsock2.h>

namespace {

using Clock = std::chrono::steady_clock;

class WinsockTest : public ::testing::Test {
 protected:
  // 0x0102 asks for version 1.2; the ASSERT ends the test at once if start-up fails, and TearDown
  // balances each start-up with one WSACleanup.
  void SetUp() override { ASSERT_EQ(WSAStartup(0x0102, &data_), 0); }
  void TearDown() override { WSACleanup(); }

  // A listening socket on an ephemeral loopback port.
  SOCKET Listen(u_short* port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero from the value-initialisation, so bind picks an ephemeral one, which
    // getsockname then reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(static_cast<int>(s), 4), 0);
    socklen_t length = sizeof(address);
    // The port is kept in network byte order, so ConnectAndSelect copies it into sin_port without
    // htons.
    getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&address), &length);
    *port = address.sin_port;
    return s;
  }
  // Non-blocking connect, then select on write and exception sets.
  int ConnectAndSelect(SOCKET s, u_short port, bool* writable, bool* failed) {
    u_long on = 1;
    EXPECT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = port;
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is ignored: a non-blocking connect normally reports that it is in progress, and
    // the outcome is read from select.
    connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof(peer));
    fd_set w, e;
    FD_ZERO(&w);
    FD_ZERO(&e);
    FD_SET(s, &w);
    FD_SET(s, &e);
    timeval wait{2, 0};
    // The first argument is 0 because Winsock ignores nfds; the 2 s time-out bounds a connect that
    // never resolves.
    const int n = select(0, nullptr, &w, &e, &wait);
    *writable = FD_ISSET(s, &w) != 0;
    *failed = FD_ISSET(s, &e) != 0;
    return n;
  }

  WSADATA data_{};
};

TEST(WinsockStartupTest, CallsNeedAStartedWinsock) {
  WSADATA data;
  // Other tests balance their start-ups, so none is active here.
  EXPECT_EQ(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), INVALID_SOCKET);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(gethostbyname("127.0.0.1"), nullptr);
  ASSERT_EQ(WSAStartup(0x0102, &data), 0);
  // wVersion echoes the requested 1.2, while wHighVersion reports the highest supported, 2.2.
  EXPECT_EQ(data.wVersion, 0x0102);
  EXPECT_EQ(data.wHighVersion, 0x0202);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(closesocket(s), 0);
  EXPECT_EQ(WSACleanup(), 0);
  // A second cleanup has no start-up left to balance, so it fails.
  EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
}

TEST_F(WinsockTest, ConnectResultsShowInTheWriteOrTheExceptionSet) {
  u_short port = 0;
  SOCKET listener = Listen(&port);
  bool writable = false, failed = false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // A count of 1 means only the write set fired: a successful connect must not also flag an
  // exception.
  EXPECT_EQ(ConnectAndSelect(s, port, &writable, &failed), 1);
  EXPECT_TRUE(writable);
  EXPECT_FALSE(failed);
  closesocket(s);

  // With the port closed, the connect is refused, and the failure has to show in the exception set
  // only, not as writable.
  closesocket(listener);  // nothing listens there any more
  s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(ConnectAndSelect(s, port, &writable, &failed), 1);
  EXPECT_FALSE(writable);
  EXPECT_TRUE(failed);
  closesocket(s);
}

TEST_F(WinsockTest, ReceiveTimeoutIsWsaeTimedOutAndSendNeverRaisesSigpipe) {
  u_short port = 0;
  SOCKET listener = Listen(&port);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  bool writable = false, failed = false;
  // The result is ignored; the connection completes into the listener's backlog without an accept.
  ConnectAndSelect(s, port, &writable, &failed);
  u_long off = 0;
  // Blocking again, so recv waits out the time-out instead of failing at once with a would-block
  // error.
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &off), 0);
  const DWORD timeout_ms = 200;
  // SO_RCVTIMEO takes a DWORD of milliseconds here, not a timeval.
  ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms)), 0);
  char byte;
  const auto start = Clock::now();
  EXPECT_EQ(recv(s, &byte, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  // 150 ms leaves slack below the 200 ms time-out for coarse timers.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));

  // The peer goes away: sending fails with an error code, not a signal.
  const int accepted = accept(static_cast<int>(listener), nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  closesocket(listener);
  int result = 0;
  // The first sends can still succeed into the socket buffer before the reset arrives, so up to
  // 100 tries about 5 ms apart wait for the error; a SIGPIPE would kill the test instead.
  for (int i = 0; i < 100 && result != SOCKET_ERROR; ++i) {
    result = send(s, "x", 1, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result, SOCKET_ERROR);
  // Only a nonzero code is required; no particular error is pinned.
  EXPECT_NE(WSAGetLastError(), 0);
  closesocket(s);
}

TEST_F(WinsockTest, GethostbynameResultBelongsToTheCallingThread) {
  const hostent* mine = gethostbyname("127.0.0.1");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(mine->h_addrtype, AF_INET);
  std::thread other([] {
    WSADATA data;
    // The thread starts and cleans up its own Winsock, balancing its start-up.
    WSAStartup(0x0102, &data);
    const hostent* theirs = gethostbyname("127.0.0.2");
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(reinterpret_cast<const in_addr*>(theirs->h_addr_list[0])->s_addr, htonl(0x7F000002));
    WSACleanup();
  });
  other.join();
  EXPECT_EQ(reinterpret_cast<const in_addr*>(mine->h_addr_list[0])->s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(mine->h_addr_list[1], nullptr);
}

void CALLBACK RecordApc(ULONG_PTR data) {
  reinterpret_cast<std::atomic<DWORD>*>(data)->store(GetCurrentThreadId());
}

TEST(SyncTest, ApcRunsOnItsThreadAtTheNextAlertableWait) {
  std::atomic<DWORD> target_id{0};
  std::atomic<DWORD> ran_on{0};
  std::atomic<HANDLE> handle{nullptr};
  std::atomic<bool> queued{false};
  // Each starts at a value unlike the expected one, so a step that never runs fails its check.
  DWORD non_alertable = 1, alertable = 0, ran_before_alertable = 1;
  std::thread target([&] {
    target_id = GetCurrentThreadId();
    // THREAD_SET_CONTEXT is the access QueueUserAPC needs; the main thread spins until the handle
    // is published.
    handle = OpenThread(THREAD_SET_CONTEXT, FALSE, GetCurrentThreadId());
    while (!queued.load()) Sleep(1);
    // A non-alertable sleep runs its full 100 ms, returns 0 and leaves the queued call pending.
    non_alertable = SleepEx(100, FALSE);  // the queued call must wait
    ran_before_alertable = ran_on.load();
    alertable = SleepEx(10000, TRUE);
  });
  while (handle.load() == nullptr) Sleep(1);
  ASSERT_EQ(QueueUserAPC(&RecordApc, handle.load(), reinterpret_cast<ULONG_PTR>(&ran_on)), 1u);
  const auto start = Clock::now();
  // Released only after queuing, so the call is already pending when the non-alertable sleep
  // begins.
  queued = true;
  target.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(non_alertable, 0u);
  EXPECT_EQ(ran_before_alertable, 0u);
  EXPECT_EQ(alertable, WAIT_IO_COMPLETION);
  EXPECT_EQ(ran_on.load(), target_id.load());

  // The thread has ended: its handle is signalled and takes no more calls.
  EXPECT_EQ(WaitForSingleObject(handle.load(), 0), WAIT_OBJECT_0);
  // Queuing to an ended thread fails with 0, yet the handle still has to be closed.
  EXPECT_EQ(QueueUserAPC(&RecordApc, handle.load(), 0), 0u);
  EXPECT_TRUE(CloseHandle(handle.load()));
}

TEST(SyncTest, EventsAndWaits) {
  // Manual-reset and initially clear; automatic is auto-reset and initially set.
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);  // taken by the wait
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  EXPECT_TRUE(ResetEvent(manual));

  HANDLE both[] = {manual, automatic};
  std::thread setter([&] {
    Sleep(30);
    SetEvent(automatic);
  });
  // Wait-any returns WAIT_OBJECT_0 plus the index of the signalled handle, and consumes the
  // auto-reset event.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 5000), WAIT_OBJECT_0 + 1);
  setter.join();
  // Set again, because the wait-any consumed it.
  SetEvent(automatic);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 20), WAIT_TIMEOUT);  // manual is not set
  SetEvent(manual);
  // Wait-all reports WAIT_OBJECT_0 and consumes the auto-reset event, while the timed-out wait-all
  // before it consumed nothing.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

  EXPECT_TRUE(CloseHandle(manual));
  EXPECT_TRUE(CloseHandle(automatic));
  // A closed handle fails the wait with ERROR_INVALID_HANDLE rather than timing out.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
