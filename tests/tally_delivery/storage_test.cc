// The SQLite request store, driven directly, with a real file in a temporary
// folder and a second connection to look at (and tamper with) the table.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <chrono>
#include <filesystem>
#include <thread>

#include "storage.h"
#include "tally_config.h"
#include "tally_request.h"
#include "test_support.h"

namespace delivery_test {
namespace {

// A POSIX path as the win32 stand-in hands it back: '\\' separators.
std::string win32_path(std::string path) {
  // Works on the copy taken by value and replaces each '/' with '\\', so "/tmp/a" comes back as
  // "\\tmp\\a" and the caller's string is left as it was.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::shared_ptr<TallyRequest> MakeRequest(const std::map<std::string, std::string>& params, int priority = 0) {
  // Every request here has the event code "storage_event" and one fixed event_time, so a test can
  // compare both after a load; priority defaults to 0.
  auto request = std::make_shared<TallyRequest>("storage_event", params);
  request->priority = priority;
  request->event_time = 1700000000123;
  return request;
}

// A store file with one row, made by the store itself (write-ahead log) and
// closed again.
void MakeStoreWithOneRow(const std::string& dir) {
  RequestStorage storage;
  ASSERT_TRUE(storage.Init(dir, "store"));
  int64_t id = 0;
  // An ASSERT in a void helper returns only from the helper on failure; the calling test goes on
  // and fails later on its own checks.
  ASSERT_TRUE(storage.RecordRequest(MakeRequest({{"n", "0"}}), false, id));
}

// The names in a folder that a move aside would have made.
std::vector<std::string> MovedAside(const std::string& dir) {
  std::vector<std::string> names;
  for (const std::string& name : parlane_test::FilesIn(dir)) {
    // A name counts when it holds ".unusable-" anywhere, so the moved main file and its
    // "-journal", "-wal" or "-shm" companions all match.
    if (name.find(".unusable-") != std::string::npos) names.push_back(name);
  }
  return names;
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetTallyConfig().transport_type = 1;
    // Each test gets a fresh folder from dir_, so row ids in a test start at 1, which the
    // failed-load test relies on.
    ASSERT_TRUE(storage_.Init(dir_.path(), "store"));
  }
  // The key "store" given to Init yields this name, in the tl_<key>_09.db form that the path test
  // checks.
  std::string Path() const { return dir_.File("tl_store_09.db"); }
  int64_t Record(const std::map<std::string, std::string>& params, int priority = 0) {
    int64_t id = 0;
    EXPECT_TRUE(storage_.RecordRequest(MakeRequest(params, priority), false, id));
    return id;
  }
  // A load marks the rows it returns as running, so a second call returns only rows that were not
  // handed out before, unless a test resets running.
  std::vector<int64_t> LoadIds(uint32_t limit = 10) {
    std::vector<int64_t> ids;
    for (const auto& request : storage_.LoadPendingRequests(limit)) ids.push_back(request->id);
    return ids;
  }

  TempDir dir_;
  RequestStorage storage_;
};

TEST(StoragePathTest, FileNameAndFolderJoin) {
  struct Case {
    // A missing trailing separator is added as '\\' and one already there is kept; a bare drive
    // such as "D:" gets none, an empty folder gives the bare name, and a '/' in the key turns into
    // '\\'.
    std::string dir, key, path;
  } cases[] = {
      {"C:\\data", "k", "C:\\data\\tl_k_09.db"},
      {"C:\\data\\", "k", "C:\\data\\tl_k_09.db"},
      {"/var/tmp/", "k", "/var/tmp/tl_k_09.db"},
      {"D:", "k", "D:tl_k_09.db"},
      {"", "k", "tl_k_09.db"},
      {"C:\\data", "a/b", "C:\\data\\tl_a\\b_09.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetDBPath(c.dir, c.key), c.path) << c.dir << " + " << c.key;
}

TEST(StoragePathTest, DefaultFolderIsCreatedUnderApplicationData) {
  TempDir appdata;
  const char* old = std::getenv("APPDATA");
  // The value is copied into a string before setenv, because setenv may invalidate the pointer
  // that getenv returned.
  const std::string saved = old != nullptr ? old : "";
  ::setenv("APPDATA", appdata.path().c_str(), 1);
  const std::string dir = GetDBDir("");
  // Restored right after the call, before any check can fail, so later tests see the old APPDATA.
  if (old != nullptr) ::setenv("APPDATA", saved.c_str(), 1); else ::unsetenv("APPDATA");

  // The returned folder uses '\\' throughout, while the stat below looks up the same folder by its
  // POSIX path; GetDBDir must therefore have created it.
  EXPECT_EQ(dir, win32_path(appdata.path()) + "\\Varlen\\tally");
  struct stat st;
  EXPECT_EQ(::stat((appdata.path() + "/Varlen/tally").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(GetDBDir("elsewhere"), "elsewhere");
}

TEST_F(StorageTest, RecordsCompactJsonAndLoadsRowsBackOnce) {
  // The keys are given as "b" then "a", and the value of "a" holds a two-byte UTF-8 character and
  // quotes; the stored text must have "a" first, the quotes escaped, the character kept raw and no
  // spaces.
  const int64_t id = Record({{"b", "x|y"}, {"a", "caf\xC3\xA9 \"q\""}}, 2);
  ASSERT_GT(id, 0);
  const std::vector<Row> rows = ReadRows(Path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].event_content, "{\"a\":\"caf\xC3\xA9 \\\"q\\\"\",\"b\":\"x|y\"}");
  EXPECT_EQ(rows[0].priority, 2);
  EXPECT_EQ(rows[0].running, 0);
  EXPECT_EQ(rows[0].last_upload_failed_time, 0);

  const auto loaded = storage_.LoadPendingRequests(10);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]->id, id);
  EXPECT_EQ(loaded[0]->event_code, "storage_event");
  EXPECT_EQ(loaded[0]->event_time, 1700000000123);
  EXPECT_EQ(loaded[0]->priority, 2);
  EXPECT_EQ(loaded[0]->params.at("a"), "caf\xC3\xA9 \"q\"");
  // Only the params are stored, so the body must have been rebuilt during the load.
  EXPECT_FALSE(loaded[0]->body.empty());  // packed anew
  EXPECT_EQ(ReadRows(Path())[0].running, 1);
  EXPECT_TRUE(storage_.LoadPendingRequests(10).empty());  // running rows are not loaded twice
}

TEST_F(StorageTest, KeysThatAreNotUtf8AreStoredNotFatal) {
  int64_t id = 0;
  EXPECT_TRUE(storage_.RecordRequest(MakeRequest({{"k\xFF", "v"}}), false, id));
  // The invalid byte 0xFF is replaced by the three-byte UTF-8 replacement character, and the
  // record still succeeds.
  EXPECT_EQ(ReadRows(Path())[0].event_content, "{\"k\xEF\xBF\xBD\":\"v\"}");
}

TEST_F(StorageTest, BackoffSelectionAndOrder) {
  // (report_count, seconds since the last failure, priority) -> loaded?
  struct Case {
    int count, ago, priority;
    bool loaded;
  } cases[] = {
      {9, 0, 0, true},      // fewer than 10 attempts: always
      {10, 60, 0, false},   // needs more than (10 - 2)^2 = 64 s
      {10, 65, 0, true},
      {11, 75, 0, false},   // needs more than 81 s (and more than the 64 s of 10)
      {12, 101, 0, true},   // more than 100 s
      {0, 0, 1, true},      // higher priority first, although newest
  };
  // last_upload_failed_time is in seconds. For 10 or more attempts the case comments give the wait
  // as (count - 2)^2 seconds: 64 for 10, 81 for 11, 100 for 12.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<int64_t> expected;
  for (const Case& c : cases) {
    const int64_t id = Record({{"case", std::to_string(c.count)}}, c.priority);
    Execute(Path(), "UPDATE tally_events SET report_count = " + std::to_string(c.count) +
                        ", last_upload_failed_time = " + std::to_string(now - c.ago) + " WHERE id=" +
                        std::to_string(id));
    // The expected order is the priority-1 row first, then the loaded priority-0 rows in insertion
    // order: counts 9, 10 (65 s ago) and 12 (101 s ago), four ids in all.
    if (c.loaded && c.priority == 0) expected.push_back(id);
    if (c.priority == 1) expected.insert(expected.begin(), id);
  }
  EXPECT_EQ(LoadIds(), expected);

  // The limit caps a load; the order continues with the next load.
  Execute(Path(), "UPDATE tally_events SET running = 0");
  // This works because the two rows from this call are running again; the next load skips them and
  // returns the other two.
  EXPECT_EQ(LoadIds(2), std::vector<int64_t>(expected.begin(), expected.begin() + 2));
  EXPECT_EQ(LoadIds(10), std::vector<int64_t>(expected.begin() + 2, expected.end()));
}

// A second RequestStorage opens the same file while the fixture's is still open; its Init zeroes
// report_count and running on every row but deletes none.
TEST_F(StorageTest, InitAgainResetsAttemptsAndRunningButKeepsRows) {
  Record({{"n", "0"}});
  Record({{"n", "1"}});
  Execute(Path(), "UPDATE tally_events SET report_count = 7, running = 1");
  RequestStorage again;
  ASSERT_TRUE(again.Init(dir_.path(), "store"));
  const std::vector<Row> rows = ReadRows(Path());
  ASSERT_EQ(rows.size(), 2u);
  for (const Row& row : rows) {
    EXPECT_EQ(row.report_count, 0);
    EXPECT_EQ(row.running, 0);
  }
}

TEST_F(StorageTest, UpdatesAndDeletes) {
  const int64_t id = Record({{"n", "0"}});
  auto request = storage_.LoadPendingRequests(10).at(0);
  request->report_count = 2;
  request->params["report_count"] = "2";
  // UpdateRequest writes report_count and params back, sets last_upload_failed_time to now (within
  // 5 s) and leaves running at 1; UpdateFailedRequest then clears running so the row can be loaded
  // again.
  ASSERT_TRUE(storage_.UpdateRequest(request));
  Row row = ReadRows(Path()).at(0);
  EXPECT_EQ(row.report_count, 2);
  EXPECT_EQ(row.running, 1);
  EXPECT_NE(row.event_content.find("\"report_count\":\"2\""), std::string::npos);
  EXPECT_NEAR(static_cast<double>(row.last_upload_failed_time), static_cast<double>(std::time(nullptr)), 5);

  request->report_count = 3;
  ASSERT_TRUE(storage_.UpdateFailedRequest(request));
  row = ReadRows(Path()).at(0);
  EXPECT_EQ(row.report_count, 3);
  EXPECT_EQ(row.running, 0);

  const SdkLog log;
  EXPECT_TRUE(storage_.DeleteRequest(id));
  EXPECT_FALSE(storage_.DeleteRequest(id));  // gone: false, and no error line
  EXPECT_EQ(log.Count("db query error:"), 0);
  EXPECT_TRUE(ReadRows(Path()).empty());
}

TEST_F(StorageTest, RowsThatAreNotJsonObjectsOfStringsAreDeletedAndSkipped) {
  const int64_t good1 = Record({{"n", "1"}});
  const int64_t bad1 = Record({{"n", "x"}});
  const int64_t bad2 = Record({{"n", "x"}});
  const int64_t bad3 = Record({{"n", "x"}});
  const int64_t good2 = Record({{"n", "2"}});
  // One row is not JSON at all, one is an array and one is an object with a number value; each is
  // deleted during the load, and the good rows come back in id order.
  Execute(Path(), "UPDATE tally_events SET event_content = 'not json' WHERE id=" + std::to_string(bad1));
  Execute(Path(), "UPDATE tally_events SET event_content = '[1,2]' WHERE id=" + std::to_string(bad2));
  Execute(Path(), "UPDATE tally_events SET event_content = '{\"n\":1}' WHERE id=" + std::to_string(bad3));

  const SdkLog log;
  EXPECT_EQ(LoadIds(), (std::vector<int64_t>{good1, good2}));
  EXPECT_EQ(log.Count("bad event_content, row deleted"), 3);
  const std::vector<Row> rows = ReadRows(Path());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, good1);
  EXPECT_EQ(rows[1].id, good2);
  EXPECT_EQ(IntegrityCheck(Path()), "ok");
}

TEST_F(StorageTest, FailedLoadHandsOutNothingAndLeavesRowsIdle) {
  for (int i = 0; i < 4; ++i) Record({{"n", std::to_string(i)}});
  // Marking the third row fails: the whole load is rolled back.
  Execute(Path(),
          "CREATE TRIGGER fail_mark BEFORE UPDATE OF running ON tally_events WHEN NEW.id = 3 "
          "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  const SdkLog log;
  EXPECT_TRUE(storage_.LoadPendingRequests(10).empty());
  EXPECT_EQ(log.Count("LoadPendingRequests db error:"), 1);
  for (const Row& row : ReadRows(Path())) EXPECT_EQ(row.running, 0);

  // The next load gets every row exactly once.
  Execute(Path(), "DROP TRIGGER fail_mark");
  // Dropping the trigger makes ids 1 to 4 loadable together, and the second load finds them all
  // running.
  EXPECT_EQ(LoadIds(), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(LoadIds().empty());
}

TEST_F(StorageTest, WritesWaitForAnotherConnectionsLock) {
  const int64_t id = Record({{"n", "0"}});
  // Another process reads the file and holds its lock for a moment.
  SQLite::Database other(Path(), SQLite::OPEN_READONLY);
  // The SELECT inside this transaction gives the other connection a read lock until the thread
  // commits, 200 ms later.
  SQLite::Transaction reading(other);
  EXPECT_EQ(other.execAndGet("SELECT count(*) FROM tally_events").getInt(), 1);
  // reading is captured by reference; the join below keeps it alive until the commit has run.
  std::thread release([&reading] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reading.commit();
  });
  const SdkLog log;
  int64_t second = 0;
  // Both writes must succeed with no error line, whether they run while the read is open or after
  // it ends.
  EXPECT_TRUE(storage_.RecordRequest(MakeRequest({{"n", "1"}}), true, second));
  EXPECT_TRUE(storage_.DeleteRequest(id));
  release.join();
  EXPECT_EQ(log.Count("db query error:"), 0);
  EXPECT_EQ(ReadRows(Path()).size(), 1u);
}

TEST_F(StorageTest, BatchCommitsTogetherOrNotAtAll) {
  // Nothing of a batch is seen from outside before its commit.
  ASSERT_TRUE(storage_.BeginBatch());
  int64_t a = 0, b = 0;
  EXPECT_TRUE(storage_.RecordRequest(MakeRequest({{"n", "0"}}), true, a));
  EXPECT_TRUE(storage_.RecordRequest(MakeRequest({{"n", "1"}}), true, b));
  // Read through another connection, so uncommitted rows of the batch must not show.
  EXPECT_TRUE(ReadRows(Path()).empty());
  EXPECT_TRUE(storage_.CommitBatch());
  EXPECT_EQ(ReadRows(Path()).size(), 2u);

  // A change after which SQLite rolls the transaction back fails the batch:
  // the changes before it are undone, and those after it fail too instead of
  // committing on their own.
  Execute(Path(),
          "CREATE TRIGGER poison BEFORE INSERT ON tally_events WHEN NEW.event_code = 'poison' "
          "BEGIN SELECT RAISE(ROLLBACK, 'injected'); END");
  const SdkLog log;
  ASSERT_TRUE(storage_.BeginBatch());
  EXPECT_TRUE(storage_.DeleteRequest(a));
  int64_t c = 0, poisoned = 0, d = 0;
  EXPECT_TRUE(storage_.RecordRequest(MakeRequest({{"n", "2"}}), true, c));
  // RAISE(ROLLBACK) ends the whole transaction; the store must then fail the later calls and the
  // commit instead of running them outside a batch, so the delete of a and the insert of c are
  // undone too.
  EXPECT_FALSE(storage_.RecordRequest(std::make_shared<TallyRequest>("poison", std::map<std::string, std::string>{}),
                                      true, poisoned));
  EXPECT_FALSE(storage_.RecordRequest(MakeRequest({{"n", "3"}}), true, d));
  EXPECT_FALSE(storage_.DeleteRequest(b));
  EXPECT_FALSE(storage_.CommitBatch());
  EXPECT_EQ(log.Count("] db query error:"), 4);  // the poisoned record, the two after it, the commit
  const std::vector<Row> rows = ReadRows(Path());
  ASSERT_EQ(rows.size(), 2u);
  // Only a and b remain, the two rows committed by the first batch.
  EXPECT_EQ(rows[0].id, a);
  EXPECT_EQ(rows[1].id, b);

  // The store goes on working.
  Execute(Path(), "DROP TRIGGER poison");
  // After a failed batch a new one can begin, and a delete within it commits.
  ASSERT_TRUE(storage_.BeginBatch());
  EXPECT_TRUE(storage_.DeleteRequest(a));
  EXPECT_TRUE(storage_.CommitBatch());
  EXPECT_EQ(ReadRows(Path()).size(), 1u);
}

TEST(StorageFileTest, UnusableFileIsMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> damage;
  } cases[] = {
      {"garbage",
       [](const std::string& path) { EXPECT_TRUE(WriteFile(path, std::string(5000, 'x') + "not a database")); }},
      {"garbage with a write-ahead log and its index",
       [](const std::string& path) {
         EXPECT_TRUE(WriteFile(path, std::string(5000, 'x') + "not a database"));
         EXPECT_TRUE(WriteFile(path + "-wal", "old log"));
         EXPECT_TRUE(WriteFile(path + "-shm", "old index"));
       }},
      {"damaged schema",
       [](const std::string& path) {
         Execute(path, "CREATE TABLE tally_events(id INTEGER PRIMARY KEY)");
         // writable_schema lets the stored CREATE statement be cut short, so the table's schema no
         // longer parses while the file is still an SQLite database.
         Execute(path, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'CREATE TABLE tally_events(' "
                       "WHERE name = 'tally_events'");
       }},
      {"foreign table shape", [](const std::string& path) { Execute(path, "CREATE TABLE tally_events(x, y)"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("tl_store_09.db");
    c.damage(path);
    std::map<std::string, std::string> original;  // suffix -> content
    // Records the main file (suffix "") and each companion that exists, so the moved copies can be
    // compared byte for byte.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
      if (FileExists(path + suffix)) original[suffix] = ReadFile(path + suffix);
    }

    const SdkLog log;
    RequestStorage storage;
    ASSERT_TRUE(storage.Init(dir.path(), "store"));
    EXPECT_EQ(log.Count("db file unusable, moved aside"), 1);
    EXPECT_EQ(log.Count("db recreated"), 1);

    // The old file is kept, byte for byte, with its journal or its log and
    // index, under a new name; none of them is left for the new file.
    std::string aside;
    // Among the moved names, the main file is the one without a companion suffix; its companions
    // are found below by adding each suffix to it.
    for (const std::string& name : MovedAside(dir.path())) {
      if (name.find("-journal") == std::string::npos && name.find("-wal") == std::string::npos &&
          name.find("-shm") == std::string::npos) {
        aside = dir.File(name);
      }
    }
    ASSERT_FALSE(aside.empty());
    for (const auto& file : original) {
      // The log's index is SQLite's to rewrite; it must only go along.
      if (file.first != "-shm") {
        EXPECT_EQ(ReadFile(aside + file.first), file.second) << file.first;
      }
      EXPECT_TRUE(FileExists(aside + file.first)) << file.first;
      // A companion left at the original path must not hold the old content, so the new store
      // cannot pick up the old log or journal.
      if (!file.first.empty()) {
        EXPECT_NE(ReadFile(path + file.first), file.second) << file.first;
      }
    }

    int64_t id = 0;
    EXPECT_TRUE(storage.RecordRequest(MakeRequest({{"n", "0"}}), true, id));
    EXPECT_EQ(ReadRows(path).size(), 1u);
    EXPECT_EQ(IntegrityCheck(path), "ok");
  }
}

TEST(StorageFileTest, MissingFolderFailsInit) {
  TempDir dir;
  const SdkLog log;
  RequestStorage storage;
  // A folder that does not exist fails Init with one init error; the later record fails with id
  // still 0, and nothing is created in the parent folder.
  EXPECT_FALSE(storage.Init(dir.File("missing"), "store"));
  EXPECT_EQ(log.Count("db init error:"), 1);
  int64_t id = 0;
  EXPECT_FALSE(storage.RecordRequest(MakeRequest({{"n", "0"}}), true, id));
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(parlane_test::FilesIn(dir.path()).empty());
}

// A file that cannot be used now (held by another connection, read-only, in a
// read-only folder) may be usable later, or is kept so on purpose: the store
// fails to open and leaves it as it is.
struct KeptFileCase {
  const char* name;
  bool garbage;  // a file that is no database, else a store with one row
};
// Index 0 is the valid store and index 1 the garbage file; the read-only folder test picks an
// entry by this order.
const KeptFileCase kKeptFileCases[] = {{"a store with one row", false}, {"a file that is no database", true}};

void PrepareKeptFile(const KeptFileCase& c, const std::string& dir) {
  if (c.garbage) {
    // Only 'x' bytes, so the file has no SQLite header at all.
    ASSERT_TRUE(WriteFile(dir + "/tl_store_09.db", std::string(5000, 'x')));
  } else {
    MakeStoreWithOneRow(dir);
  }
}

TEST(StorageFileTest, FileLockedPastTheBusyWaitIsNeverMovedAside) {
  struct Case {
    const char* name;
    const char* lock;  // what the other connection runs before it writes
  } cases[] = {
      {"rollback journal, exclusive transaction", "PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE"},
      {"write-ahead log, exclusive locking mode", "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    MakeStoreWithOneRow(dir.path());
    const std::string path = dir.File("tl_store_09.db");
    {
      SQLite::Database other(path, SQLite::OPEN_READWRITE);
      // The lock and an uncommitted insert are held while Init runs, so Init cannot get the lock
      // within its busy wait.
      other.exec(c.lock);
      other.exec("INSERT INTO tally_events (event_code, event_content, report_count, running) "
                 "VALUES ('other', '{\"n\":\"1\"}', 0, 0)");
      const SdkLog log;
      RequestStorage storage;
      EXPECT_FALSE(storage.Init(dir.path(), "store"));  // after the busy wait
      EXPECT_EQ(log.Count("db query error:"), 1);
      EXPECT_EQ(log.Count("aside"), 0);
      // Committed inside the block so the lock is released before the connection closes; the later
      // Init then sees the original row and the other connection's row.
      other.exec("COMMIT");
    }
    EXPECT_TRUE(MovedAside(dir.path()).empty());
    RequestStorage later;
    EXPECT_TRUE(later.Init(dir.path(), "store"));
    EXPECT_EQ(ReadRows(path).size(), 2u);
  }
}

TEST(StorageFileTest, ReadOnlyFileIsNeverMovedAside) {
  for (const KeptFileCase& c : kKeptFileCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    PrepareKeptFile(c, dir.path());
    const std::string path = dir.File("tl_store_09.db");
    const std::string before = ReadFile(path);
    ReadOnlyFile read_only(path);
    // Skipped when the user can still write the file after it is made read-only, as the message
    // says.
    if (!read_only.ok()) {
      GTEST_SKIP() << "this file system lets this user (uid " << ::geteuid() << ") write a file made read-only";
    }
    const SdkLog log;
    RequestStorage storage;
    EXPECT_FALSE(storage.Init(dir.path(), "store"));
    EXPECT_EQ(log.Count("moved aside"), 0);
    // Only the garbage file needs moving aside, so only it logs that the move cannot be made; the
    // valid store fails to open without that line.
    EXPECT_EQ(log.Count("cannot move it aside"), c.garbage ? 1 : 0);
    EXPECT_TRUE(MovedAside(dir.path()).empty());
    EXPECT_EQ(ReadFile(path), before);
  }
}

TEST(StorageFileTest, ReadOnlyFolderIsNeverWrittenInto) {
  struct Case {
    const char* name;
    bool file;  // the folder holds a file (kKeptFileCases[garbage])
    bool garbage;
  } cases[] = {{"empty folder", false, false}, {"a store with one row", true, false},
               {"a file that is no database", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) PrepareKeptFile(kKeptFileCases[c.garbage ? 1 : 0], dir.path());
    const std::vector<std::string> names = parlane_test::FilesIn(dir.path());
    // Stays empty when the folder holds no file, since there is nothing to compare.
    const std::string before = c.file ? ReadFile(dir.File("tl_store_09.db")) : std::string();
    if (!MakeFolderReadOnly(dir.path())) {
      GTEST_SKIP() << "this file system lets this user (uid " << ::geteuid() << ") write into a folder made read-only";
    }
    const SdkLog log;
    RequestStorage storage;
    EXPECT_FALSE(storage.Init(dir.path(), "store"));
    EXPECT_EQ(log.Count("moved aside"), 0);
    int64_t id = 0;
    EXPECT_FALSE(storage.RecordRequest(MakeRequest({{"n", "0"}}), true, id));
    EXPECT_EQ(id, 0);
    // Writing is allowed again before listing; the folder must hold exactly the names it had
    // before, so Init created no file, journal or log in it.
    MakeFolderWritable(dir.path());
    EXPECT_EQ(parlane_test::FilesIn(dir.path()), names);
    if (c.file) {
      EXPECT_EQ(ReadFile(dir.File("tl_store_09.db")), before);
    }
  }
}

}  // namespace
}  // namespace delivery_test
