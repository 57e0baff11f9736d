// The SQLite store of every event the collector has not accepted yet, used by
// the transport worker thread only.
#pragma once

#include <cstdint>
#include <vector>
#include <memory>
#include <string>

namespace SQLite {
class Database;
}
class TallyRequest;

// Attempts made back to back before a row is left idle (shared with the
// transport manager), and the attempt count below which an idle row is always
// eligible for loading.
constexpr uint32_t kRequestAttemptLimit = 3;
constexpr uint32_t kImmediateReloadLimit = 10;

// The database folder: db_dir when set, else the application-data folder's
// "\Varlen\tally" (created when missing); db_dir (empty) when that fails.
std::string GetDBDir(const std::string& db_dir);
// "tl_" + app_key + "_09.db"
std::string GetDBFileName(const std::string& app_key);
std::string GetDBPath(const std::string& db_dir, const std::string& app_key);
// True when the folder was created or already exists.
bool CreateFolder(const std::string& path);

class RequestStorage {
 public:
  RequestStorage();
  ~RequestStorage();

  // Opens (creating) the event database and prepares it. A file that SQLite
  // cannot use as a database is moved aside (kept under a new name) and a
  // fresh one is created in its place.
  bool Init(const std::string& db_dir, const std::string& app_key);
  bool CreateTableIfNotExist();
  // Every row back to report_count 0 and idle.
  bool UpdateRequestState();
  // Inserts one row; `id` receives its row id.
  bool RecordRequest(const std::shared_ptr<TallyRequest>& request, bool running, int64_t& id);
  // After a failed attempt that will be retried.
  bool UpdateRequest(const std::shared_ptr<TallyRequest>& request);
  // After the last failed attempt of a load: the row goes idle.
  bool UpdateFailedRequest(const std::shared_ptr<TallyRequest>& request);
  // True when exactly one row was deleted.
  bool DeleteRequest(int64_t id);
  // Idle rows that are due, in order (priority, then age), marked running;
  // at most `limit`. Nothing when the load fails: its rows stay idle.
  std::vector<std::shared_ptr<TallyRequest>> LoadPendingRequests(uint32_t limit);

  // The records, updates and deletes made between BeginBatch and CommitBatch
  // form one transaction, so that they reach the disk together with one sync.
  // Each keeps its own result and error line. BeginBatch is false when no
  // batch could be begun; the changes then commit one by one.
  bool BeginBatch();
  // False when the batch did not reach the store: none of its changes stays.
  bool CommitBatch();

  // The database file path (Windows form), once Init has built it.
  const std::string& path() const { return path_; }

 private:
  bool Open();
  bool FetchRequests(const std::string& sql, std::vector<std::shared_ptr<TallyRequest>>& requests);
  bool MoveAsideUnusableFile();
  void UseWriteAheadLog();
  // Throws when a batch is open but SQLite has already rolled its transaction
  // back (after a full disk or an I/O error): a change made now would commit
  // on its own, apart from the batch that its caller counts it in.
  void CheckBatch() const;

  std::shared_ptr<SQLite::Database> db_;
  std::string path_;
  // Result code of the last database error caught (0: none).
  int last_error_code_ = 0;
  bool in_batch_ = false;
};
