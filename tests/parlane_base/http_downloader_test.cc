/*
 * Exercises the HTTPS downloader end to end against the local test server: each test builds a
 * request through Make, starts it on the file looper, and reads back what a RecordingDelegate
 * collected. The fixture serves a 3 MiB pseudo-random payload under three paths (paced, missing,
 * and stalling after 100000 bytes) and creates the empty Update folder that Make targets.
 * Callbacks go into an event log, while progress goes into a separate mutex-guarded vector. Take
 * blocks until a completion arrives, so each Start is followed by one Take before the next Start.
 * Tests then compare result codes, file contents, server request counts and the folder listing.
 */
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <random>

#include "base/net/http_downloader.h"
#include "net_fixture.h"
#include "parlane_test/hex.h"
#include "parlane_test/scoped_env.h"

using base::net::HttpDownloader;
using base::threading::LooperThread;
using parlane_test::FilesIn;
using parlane_test::Md5Hex;
using parlane_test::UnusedLoopbackPort;

namespace {

// The digest as the md5sum tool writes it (lower-case hex).
std::string Md5sumOf(const std::string& path) {
  // The first 32 characters md5sum prints are the hex digest; if the command cannot be started the
  // result is empty, which the caller's size check of 32 catches.
  FILE* pipe = popen(("md5sum '" + path + "'").c_str(), "r");
  if (!pipe) return std::string();
  // Room for 32 digits plus a terminator; the string is built from n, so a short read gives a
  // shorter result rather than trailing zeros.
  char digest[33] = {};
  const std::size_t n = fread(digest, 1, 32, pipe);
  pclose(pipe);
  return std::string(digest, n);
}

// Each byte is cast to unsigned char before toupper, because toupper is undefined for negative
// values other than EOF.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Turns each callback into a text event such as "complete 0 <path>" or "hint 63", and counts any
// callback that arrives on a thread other than the one given at construction.
class RecordingDelegate : public HttpDownloader::Delegate {
 public:
  explicit RecordingDelegate(DWORD expected_thread) : expected_thread_(expected_thread) {}
  void OnDownloadStarted(HttpDownloader*) override { Add("started"); }
  // Pairs are (total, done), appended under mu because the looper thread writes them while the
  // test thread reads them.
  void OnDownloadProgress(HttpDownloader*, int64_t total, int64_t done) override {
    Check();
    std::lock_guard<std::mutex> lock(mu);
    progress.emplace_back(total, done);
  }
  void OnDownloadComplete(HttpDownloader*, int32_t result, const std::string& path) override {
    Add("complete " + std::to_string(result) + " " + path);
  }
  void OnBadConnectionHint(HttpDownloader*, const std::string&, const std::string&, int32_t code) override {
    Add("hint " + std::to_string(code));
  }

  // Events without progress, and clears them for the next start.
  std::vector<std::string> Take() {
    // Waits for a completion event before copying; EXPECT_TRUE fails the test if WaitFor reports
    // it never came. Clearing afterwards lets one delegate serve a second Start, as the restart
    // test does.
    EXPECT_TRUE(log.WaitFor("complete"));
    auto events = log.events();
    log.Clear();
    return events;
  }

  EventLog log;
  std::mutex mu;
  std::vector<std::pair<int64_t, int64_t>> progress;
  // Atomic because Check increments it on the looper thread while the test reads it.
  std::atomic<int> wrong_thread{0};

 private:
  void Check() {
    if (GetCurrentThreadId() != expected_thread_) ++wrong_thread;
  }
  void Add(const std::string& e) {
    Check();
    log.Add(e);
  }
  DWORD expected_thread_;
};

class HttpDownloaderTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The fixed seed gives the same 3145728-byte payload on every run, which the bound test relies
    // on.
    std::mt19937 rng(42);
    payload_.resize(3 * 1024 * 1024);
    for (char& c : payload_) c = static_cast<char>(rng());
    ASSERT_TRUE(parlane_test::WriteFile(work_.File("served.bin"), payload_));
    server_->Handle("/package.exe", [this](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.file_path = work_.File("served.bin");
      r.chunk_delay_ms = 5;  // about a quarter of a second: several progress reports
      return r;
    });
    server_->Handle("/missing.exe", [](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.status = 404;
      r.body = "<html>not here</html>";
      return r;
    });
    server_->Handle("/stall.exe", [this](const parlane_test::HttpRequest&) {
      parlane_test::HttpResponse r;
      r.body = payload_;
      // The whole payload is offered, but only its first 100000 bytes are sent before the
      // connection goes quiet.
      r.stall_after_body_bytes = 100000;
      return r;
    });
    ASSERT_EQ(mkdir(target_dir_.c_str(), 0755), 0);
  }

  // overwrite defaults to true. The delegate is held by raw pointer, so each test declares it
  // before the downloader; locals are destroyed in reverse order, so the downloader goes first.
  std::unique_ptr<HttpDownloader> Make(const std::string& url, const std::string& md5, RecordingDelegate* delegate,
                                       bool overwrite = true) {
    auto request = std::make_unique<HttpDownloader::Request>();
    request->url = url;
    request->md5 = md5;
    request->file_path = target_;
    request->overwrite = overwrite;
    return base::net::CreateHttpDownloader(std::move(request), LooperThread::FileLooper(), delegate);
  }

  std::string payload_;
  const std::string target_dir_ = work_.File("Update");
  const std::string target_ = target_dir_ + "/ABC.exe";
};

using Events = std::vector<std::string>;

TEST_F(HttpDownloaderTest, DownloadsVerifiesAndPutsTheFileInPlaceWithProgress) {
  // Runs twice, with the lower-case and the upper-case digest, and both must succeed.
  for (const std::string& md5 : {Md5Hex(payload_), Upper(Md5Hex(payload_))}) {
    // Callbacks are expected on the file looper's thread, which ThreadOf finds by running a task
    // there.
    RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
    auto downloader = Make(server_->Url("/package.exe"), md5, &delegate);
    ASSERT_TRUE(downloader->Start());
    EXPECT_EQ(delegate.Take(), (Events{"started", "complete 0 " + target_}));
    EXPECT_EQ(delegate.wrong_thread.load(), 0);
    EXPECT_EQ(parlane_test::ReadFile(target_), payload_);
    EXPECT_EQ(FilesIn(target_dir_), (std::vector<std::string>{"ABC.exe"}));  // no temporary file left

    // The vector is guarded by mu even after completion, because the looper thread wrote it.
    std::lock_guard<std::mutex> lock(delegate.mu);
    ASSERT_GE(delegate.progress.size(), 2u);
    const int64_t size = static_cast<int64_t>(payload_.size());
    // The last report must be (3145728, 3145728): the total was known and every byte was counted.
    EXPECT_EQ(delegate.progress.back(), std::make_pair(size, size));
    // done never falls between reports and never exceeds the total given in the same report.
    for (size_t i = 1; i < delegate.progress.size(); ++i) {
      EXPECT_GE(delegate.progress[i].second, delegate.progress[i - 1].second);
      EXPECT_LE(delegate.progress[i].second, delegate.progress[i].first);
    }
    // About ten a second at most: the transfer takes a quarter of a second.
    EXPECT_LE(delegate.progress.size(), 10u);
  }
}

TEST_F(HttpDownloaderTest, HandsOnOnlyAFileThatMatchesItsExpectedMd5InAnyLetterCase) {
  // The expected digest comes from the external md5sum tool, as a check independent of Md5Hex.
  const std::string right = Md5sumOf(work_.File("served.bin"));
  ASSERT_EQ(right.size(), 32u);
  std::string last_digit_differs = right;
  // Flipping between '0' and '1' always changes the last digit: '0' becomes '1' and anything else
  // becomes '0'.
  last_digit_differs.back() = last_digit_differs.back() == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string md5;
    bool matches;
    bool reaches_server;
  } cases[] = {
      {"same digest in upper case", Upper(right), true, true},
      {"last digit differs", last_digit_differs, false, true},
      {"first digit differs", (right[0] == 'f' ? "e" : "f") + right.substr(1), false, true},
      {"other digest", Md5Hex("something else"), false, true},
      {"empty", "", false, false},
      {"one digit short", right.substr(1), false, false},
      {"one digit more", right + "0", false, false},
      {"not hexadecimal", "zz" + right.substr(2), false, false},
      {"trailing blank", right.substr(1) + " ", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int before = server_->RequestCount("/package.exe");
    RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
    auto downloader = Make(server_->Url("/package.exe"), c.md5, &delegate);
    ASSERT_TRUE(downloader->Start());
    // Well-formed but wrong digests are downloaded and then refused with result 5, and no path is
    // given. Malformed ones (empty, wrong length, non-hex, trailing blank) also end in result 5,
    // but without any request, as reaches_server records.
    if (c.matches) {
      EXPECT_EQ(delegate.Take(), (Events{"started", "complete 0 " + target_}));
      EXPECT_EQ(parlane_test::ReadFile(target_), payload_);
      // The accepted file is removed so that the empty-folder check holds for every case.
      ASSERT_EQ(unlink(target_.c_str()), 0);
    } else {
      EXPECT_EQ(delegate.Take(), (Events{"started", "complete 5 "}));
    }
    EXPECT_TRUE(FilesIn(target_dir_).empty());
    // The difference in request counts shows whether this case reached the server: 1 or 0.
    EXPECT_EQ(server_->RequestCount("/package.exe") - before, c.reaches_server ? 1 : 0);
  }
}

// A download may bring 1 GiB at most. A larger declared length is refused
// before a byte is written; an answer without a length fails as it passes
// the bound (lowered here, as tests cannot write 1 GiB). Either ends in the
// "maximum file size exceeded" hint and result 6, with nothing left behind.
TEST_F(HttpDownloaderTest, DownloadsPastTheBoundFailAndLeaveNothingBehind) {
  // 1 << 30 = 1073741824 bytes.
  constexpr int64_t kGiB = int64_t{1} << 30;
  const int64_t size = static_cast<int64_t>(payload_.size());
  server_->Handle("/declared.exe", [](const parlane_test::HttpRequest& request) {
    parlane_test::HttpResponse r;
    // The declared length is taken from the query string, while only 64 KiB of body is actually
    // sent.
    r.headers.push_back({"Content-Length", request.query});
    r.body = std::string(64 * 1024, 'x');
    return r;
  });
  server_->Handle("/endless.exe", [](const parlane_test::HttpRequest&) {
    parlane_test::HttpResponse r;
    r.body = std::string(64 * 1024, 'x');
    r.endless = true;
    return r;
  });
  const struct {
    const char* name;
    std::string path;
    const char* lowered_bound;  // nullptr: the real one
    int64_t bound;
    bool writes;                // some bytes go into the file before it fails
  } cases[] = {
      {"declared one byte above 1 GiB", "/declared.exe?" + std::to_string(kGiB + 1), nullptr, kGiB, false},
      {"declared 4 GiB", "/declared.exe?" + std::to_string(4 * kGiB), nullptr, kGiB, false},
      {"declared one byte above a lowered bound", "/package.exe", "3145727", size - 1, false},
      {"never ends", "/endless.exe", "4194304", 4 * 1024 * 1024, true},
  };
  // Pins the payload at 3145728 bytes so that the literal bounds in the cases (3145727 and
  // 4194304) stay one byte under the payload and one MiB over it.
  ASSERT_EQ(size, 3145728);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the bound variable for this case only. A nullptr case keeps the real 1 GiB bound, as
    // the field comment says.
    parlane_test::ScopedEnv bound("PARLANE_NET_MAX_DOWNLOAD", c.lowered_bound);
    RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
    auto downloader = Make(server_->Url(c.path), Md5Hex(payload_), &delegate);
    ASSERT_TRUE(downloader->Start());
    EXPECT_EQ(delegate.Take(), (Events{"started", "hint 63", "complete 6 "}));
    EXPECT_TRUE(FilesIn(target_dir_).empty());
    std::lock_guard<std::mutex> lock(delegate.mu);
    // Progress is reported exactly when bytes were written; refused declared lengths write none.
    EXPECT_EQ(!delegate.progress.empty(), c.writes);
    // Each report has done above zero, and neither done nor total passes the bound. For example,
    // the endless case stops at or under 4194304.
    for (const auto& [total, done] : delegate.progress) {
      EXPECT_GT(done, 0);
      EXPECT_LE(done, c.bound);
      EXPECT_LE(total, c.bound);
    }
  }
  // A download of exactly the bound is whole.
  parlane_test::ScopedEnv bound("PARLANE_NET_MAX_DOWNLOAD", std::to_string(size));
  RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
  auto downloader = Make(server_->Url("/package.exe"), Md5Hex(payload_), &delegate);
  ASSERT_TRUE(downloader->Start());
  EXPECT_EQ(delegate.Take(), (Events{"started", "complete 0 " + target_}));
  EXPECT_EQ(parlane_test::ReadFile(target_), payload_);
}

TEST_F(HttpDownloaderTest, FailuresEndInOneCompletionAndLeaveNothingBehind) {
  const std::string md5 = Md5Hex(payload_);
  const struct {
    const char* name;
    std::string url;
    Events expected;
  } cases[] = {
      {"not found", server_->Url("/missing.exe"), {"started", "complete 8 "}},
      {"refused", "https://127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/package.exe",
       {"started", "hint 7", "complete 6 "}},
      {"stalled mid-body", server_->Url("/stall.exe"), {"started", "hint 28", "complete 6 "}},
      {"not https", "http://127.0.0.1/package.exe", {"started", "complete 4 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
    auto downloader = Make(c.url, md5, &delegate);
    ASSERT_TRUE(downloader->Start());
    EXPECT_EQ(delegate.Take(), c.expected);
    EXPECT_TRUE(FilesIn(target_dir_).empty());
  }
  // No folder for the temporary file.
  RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
  auto request = std::make_unique<HttpDownloader::Request>();
  request->url = server_->Url("/package.exe");
  request->md5 = md5;
  // The temporary file cannot be created in a missing folder, which ends in result 3 with no path.
  request->file_path = work_.File("no/such/dir/x.exe");
  auto downloader = base::net::CreateHttpDownloader(std::move(request), LooperThread::FileLooper(), &delegate);
  ASSERT_TRUE(downloader->Start());
  EXPECT_EQ(delegate.Take(), (Events{"started", "complete 3 "}));
}

TEST_F(HttpDownloaderTest, StartsAgainAfterAFailureWithOneRequestPerStart) {
  std::atomic<int> calls{0};
  server_->Handle("/flaky.exe", [&](const parlane_test::HttpRequest&) {
    parlane_test::HttpResponse r;
    // Post-increment: the first request sees 0 and gets a 503, and every later request gets the
    // full payload.
    if (calls++ == 0) {
      r.status = 503;
    } else {
      r.body = payload_;
    }
    return r;
  });
  RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
  auto downloader = Make(server_->Url("/flaky.exe"), Md5Hex(payload_), &delegate);
  ASSERT_TRUE(downloader->Start());
  // A second Start while the first is running returns false and issues no request, so calls stays
  // at 1.
  EXPECT_FALSE(downloader->Start());  // still running
  // A 503 ends in result 8, the same as the 404 case.
  EXPECT_EQ(delegate.Take(), (Events{"started", "complete 8 "}));
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(downloader->Start());
  EXPECT_EQ(delegate.Take(), (Events{"started", "complete 0 " + target_}));
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(parlane_test::ReadFile(target_), payload_);
}

TEST_F(HttpDownloaderTest, ExistingFilesAreKeptOnlyWhenTheyMatchAndNotOverwriting) {
  const std::string md5 = Md5Hex(payload_);
  const struct {
    const char* name;
    std::string existing;
    bool overwrite;
    int result;
    int requests;
  } cases[] = {
      {"matching, keep", payload_, false, 1, 0},
      {"stale, keep", "old installer", false, 0, 1},
      {"matching, overwrite", payload_, true, 0, 1},
      {"stale, overwrite", "old installer", true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(parlane_test::WriteFile(target_, c.existing));
    const int before = server_->RequestCount("/package.exe");
    RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
    auto downloader = Make(server_->Url("/package.exe"), md5, &delegate, c.overwrite);
    ASSERT_TRUE(downloader->Start());
    EXPECT_EQ(delegate.Take(), (Events{"started", "complete " + std::to_string(c.result) + " " + target_}));
    EXPECT_EQ(server_->RequestCount("/package.exe") - before, c.requests);
    // In every case the target ends up holding the payload.
    EXPECT_EQ(parlane_test::ReadFile(target_), payload_);
  }
  // A folder in the way cannot be replaced.
  ASSERT_EQ(unlink(target_.c_str()), 0);
  // A non-empty folder takes the place of the target, so the finished download cannot be moved
  // there and ends in result 2. The folder remains the only entry.
  ASSERT_EQ(mkdir(target_.c_str(), 0755), 0);
  ASSERT_TRUE(parlane_test::WriteFile(target_ + "/inside", "x"));
  RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
  auto downloader = Make(server_->Url("/package.exe"), md5, &delegate);
  ASSERT_TRUE(downloader->Start());
  EXPECT_EQ(delegate.Take(), (Events{"started", "complete 2 "}));
  EXPECT_EQ(FilesIn(target_dir_), (std::vector<std::string>{"ABC.exe"}));
}

TEST_F(HttpDownloaderTest, DestroyingARunningDownloaderTellsNobodyAndCleansUp) {
  const struct {
    const char* name;
    std::string path;
    // received is the done value to wait for; 3 * 512 * 1024 is 1.5 MiB, half the payload.
    int64_t received;  // progress to wait for before the downloader goes
  } cases[] = {
      {"stalled mid-body", "/stall.exe", 1},
      // Blocks are in flight between receiving, hashing and writing.
      {"while data flows", "/package.exe", 3 * 512 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
    auto downloader = Make(server_->Url(c.path), Md5Hex(payload_), &delegate);
    ASSERT_TRUE(downloader->Start());
    // Polls every 2 ms, under the delegate's lock, until progress reaches the threshold.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(delegate.mu);
        if (!delegate.progress.empty() && delegate.progress.back().second >= c.received) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    downloader.reset();
    std::promise<void> drained;
    // The downloader works on the file looper. Waiting for this task means that the tasks queued
    // there ahead of it have run before the delegate is inspected.
    LooperThread::FileLooper()->PostTask([&] { drained.set_value(); });
    drained.get_future().wait();
    // Only "started" may appear: a downloader destroyed mid-transfer reports neither a completion
    // nor a hint.
    for (const auto& e : delegate.log.events()) EXPECT_EQ(e, "started");
    EXPECT_TRUE(FilesIn(target_dir_).empty());
  }
}

// A file too large for the blocks that carry it to the disk to stay few, and
// for its write-back to be started and waited for along the way.
TEST_F(HttpDownloaderTest, LargeDownloadsArriveIntact) {
  // 41 MiB + 12345 = 43003961 bytes. Filling eight bytes at a time stops at 43003960, so the final
  // byte stays zero.
  std::string large(41 * 1024 * 1024 + 12345, '\0');
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i + 8 <= large.size(); i += 8) {
    const uint64_t word = rng();
    std::memcpy(&large[i], &word, 8);
  }
  ASSERT_TRUE(parlane_test::WriteFile(work_.File("large.bin"), large));
  server_->Handle("/large.exe", [this](const parlane_test::HttpRequest&) {
    parlane_test::HttpResponse r;
    r.file_path = work_.File("large.bin");
    return r;
  });
  RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
  auto downloader = Make(server_->Url("/large.exe"), Md5Hex(large), &delegate);
  ASSERT_TRUE(downloader->Start());
  EXPECT_EQ(delegate.Take(), (Events{"started", "complete 0 " + target_}));
  // EXPECT_TRUE on the comparison keeps gtest from printing two 43 MB strings on a mismatch.
  EXPECT_TRUE(parlane_test::ReadFile(target_) == large);
  EXPECT_EQ(FilesIn(target_dir_), (std::vector<std::string>{"ABC.exe"}));
}

// The file cannot grow past a limit: the write fails on the writing thread,
// at the first block, in the middle, or at the very last byte (possibly
// after the transfer has ended).
TEST_F(HttpDownloaderTest, WriteErrorsEndInResultSixAndLeaveNothingBehind) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);  // EFBIG instead of the signal
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
  const rlim_t size = payload_.size();
  // File size limits of 0, 1572864 and 3145727 bytes: the first block fails, a middle write fails,
  // or only the final byte fails.
  for (rlim_t limit : {rlim_t{0}, size / 2, size - 1}) {
    SCOPED_TRACE(limit);
    rlimit lowered = original;
    lowered.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    RecordingDelegate delegate(ThreadOf(LooperThread::FileLooper()));
    auto downloader = Make(server_->Url("/package.exe"), Md5Hex(payload_), &delegate);
    ASSERT_TRUE(downloader->Start());
    const Events events = delegate.Take();
    // The limit is restored as soon as the completion arrives, before any EXPECT, so that later
    // file writes in the process are not cut short.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
    EXPECT_EQ(events, (Events{"started", "complete 6 "}));
    EXPECT_TRUE(FilesIn(target_dir_).empty());
  }
  // Puts back the SIGXFSZ handler that was in place before the test.
  sigaction(SIGXFSZ, &previous, nullptr);
}

}  // namespace
