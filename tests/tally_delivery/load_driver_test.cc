// The load driver as a separate process: killed with SIGKILL in the middle of
// a run, it loses nothing that reached the store; a second run delivers it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "test_support.h"

extern char** environ;

namespace delivery_test {
namespace {

using Clock = std::chrono::steady_clock;

// A child process with its standard output in a pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_fd_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  // The first line it prints (without its end), waiting for it as long as
  // the child runs; what follows it is left for Wait.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Terminate() { ::kill(pid_, SIGTERM); }
  // The exit status (or -signal), and everything it printed.
  int Wait(std::string* out = nullptr) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out_fd_, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

// The "n" of every event in the store, read through a connection of our own.
std::set<std::string> StoredNs(const std::string& db_path) {
  std::set<std::string> ns;
  try {
    for (const Row& row : ReadRows(db_path)) ns.insert(nlohmann::json::parse(row.event_content).at("n"));
  } catch (const std::exception&) {
    // Not created yet, or busy beyond the wait: nothing seen this time.
  }
  return ns;
}

std::set<std::string> DeliveredNs(const tally_tools::TestCollector& collector) {
  std::set<std::string> ns;
  for (const auto& entry : AcceptedByN(collector)) ns.insert(entry.first);
  return ns;
}

TEST(LoadDriverTest, KilledRunLosesNothingThatTheNextRunCannotDeliver) {
  constexpr int kEvents = 200;
  TempDir dir;
  const std::string db = dir.File("tl_killed_09.db");
  // Slow answers keep the first run busy delivering when it is killed.
  tally_tools::TestCollector::Options options;
  options.answers = "0@300";
  tally_tools::TestCollector collector(options);
  ASSERT_TRUE(collector.Start());
  ::setenv("TALLY_COLLECTOR", collector.endpoint().c_str(), 1);
  const std::string driver = std::string(PARLANE_BIN_DIR) + "/tally_load";
  const std::vector<std::string> common = {"--db-dir", dir.path(), "--app-key", "killed", "--log",
                                           dir.File("sdk.log")};

  std::vector<std::string> first = {driver, "--events", std::to_string(kEvents), "--threads", "4", "--linger", "60"};
  first.insert(first.end(), common.begin(), common.end());
  Child run(first);
  // Kill once every event is in the store or delivered (an event leaves the
  // store only after its delivery), and while deliveries are still going on.
  std::set<std::string> seen;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    seen = StoredNs(db);
    const std::set<std::string> delivered = DeliveredNs(collector);
    seen.insert(delivered.begin(), delivered.end());
    if (seen.size() == static_cast<size_t>(kEvents)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(seen.size(), static_cast<size_t>(kEvents));
  run.Kill();
  EXPECT_EQ(run.Wait(), -SIGKILL);
  const size_t delivered_first = DeliveredNs(collector).size();
  EXPECT_LT(delivered_first, static_cast<size_t>(kEvents)) << "the run ended before it was killed";

  ASSERT_TRUE(collector.SetAnswers("0"));
  std::vector<std::string> second = {driver, "--events", "0", "--threads", "1", "--linger", "60"};
  second.insert(second.end(), common.begin(), common.end());
  Child rerun(second);
  EXPECT_TRUE(collector.WaitUntil(
      [&] { return DeliveredNs(collector).size() == static_cast<size_t>(kEvents) && StoredNs(db).empty(); }, 60000))
      << "delivered " << DeliveredNs(collector).size() << ", stored " << StoredNs(db).size();
  rerun.Terminate();  // ends the linger: the driver stops the SDK and reports
  std::string out;
  EXPECT_EQ(rerun.Wait(&out), 0);
  EXPECT_EQ(out.rfind("tally_load: reported 0 events from 1 threads in ", 0), 0u) << out;
  ::unsetenv("TALLY_COLLECTOR");
  EXPECT_EQ(DeliveredNs(collector).size(), static_cast<size_t>(kEvents));
  EXPECT_EQ(IntegrityCheck(db), "ok");
}

TEST(LoadDriverTest, ReportsEveryEventAndPrintsOneSummaryLineBeforeItLingers) {
  TempDir dir;
  tally_tools::TestCollector collector;
  ASSERT_TRUE(collector.Start());
  ::setenv("TALLY_COLLECTOR", collector.endpoint().c_str(), 1);
  const std::string driver = std::string(PARLANE_BIN_DIR) + "/tally_load";
  Child run({driver, "--events", "30", "--threads", "3", "--db-dir", dir.path(), "--app-key", "summary", "--linger",
             "60"});
  // The line is there while the driver still lingers, so that a test can act
  // right after the last report.
  const std::string line = run.ReadLine();
  EXPECT_EQ(line.rfind("tally_load: reported 30 events from 3 threads in ", 0), 0u) << line;
  EXPECT_TRUE(run.Running());
  run.Terminate();
  std::string out;
  EXPECT_EQ(run.Wait(&out), 0);
  ::unsetenv("TALLY_COLLECTOR");
  EXPECT_EQ(out, "");  // nothing after the one line
  // Delivered before the bounded stop ended; the rest would wait in the store.
  EXPECT_EQ(DeliveredNs(collector).size() + ReadRows(dir.File("tl_summary_09.db")).size(), 30u);

  const std::vector<std::vector<std::string>> bad = {
      {driver},
      {driver, "--events", "-1", "--threads", "1", "--db-dir", dir.path(), "--app-key", "k"},
      {driver, "--events", "1", "--threads", "0", "--db-dir", dir.path(), "--app-key", "k"},
      {driver, "--events", "1", "--threads", "1", "--app-key", "k"},
      {driver, "--events", "1", "--threads", "1", "--db-dir", dir.path(), "--app-key", "k", "--bogus", "1"},
      {driver, "--events", "1", "--threads", "1", "--db-dir", dir.path(), "--app-key"},
  };
  for (const auto& args : bad) {
    Child child(args);
    EXPECT_EQ(child.Wait(&out), 2) << args.size();
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace delivery_test
