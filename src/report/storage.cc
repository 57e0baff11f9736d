#include "storage.h"

#include <shlobj.h>
#include <sqlite3.h>
#include <windows.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "tally_request.h"
#include "utils/log/log.h"
#include "utils/tallyutils.h"
#include "win32_native.h"

namespace {

constexpr char kSource[] = "src\\report\\storage";
constexpr char kTable[] = "tally_events";
constexpr int kBusyTimeoutMs = 2000;

// SELECT * reads the columns by position, in this order.
const char* const kColumns[] = {"id",           "event_code",    "priority",
                                "report_count", "event_time",    "event_content",
                                "last_upload_failed_time",       "running"};

// The back-off condition uses POWER(x, y) = x raised to y.
void PowerFunction(sqlite3_context* context, int, sqlite3_value** values) {
  sqlite3_result_double(context, std::pow(sqlite3_value_double(values[0]), sqlite3_value_double(values[1])));
}

// The parameter map as compact JSON, UTF-8 unescaped. A byte sequence that is
// not UTF-8 (values are checked when reported, keys are not) is stored as
// U+FFFD rather than failing the whole record.
std::string SerializeParams(const std::map<std::string, std::string>& params) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& pair : params) object[pair.first] = pair.second;
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// False (with the reason) when the text is not a JSON object of strings.
bool ParseParams(const std::string& text, std::map<std::string, std::string>& params, std::string& error) {
  try {
    const nlohmann::json object = nlohmann::json::parse(text);
    if (!object.is_object()) {
      error = "not a JSON object";
      return false;
    }
    for (const auto& item : object.items()) {
      if (!item.value().is_string()) {
        error = "value of \"" + item.key() + "\" is not a string";
        return false;
      }
      params[item.key()] = item.value().get<std::string>();
    }
    return true;
  } catch (const nlohmann::json::exception& e) {
    error = e.what();
    return false;
  }
}

uint32_t NowSeconds32() { return static_cast<uint32_t>(_time64(nullptr)); }

std::wstring Wide(const std::string& utf8) { return utils::Utf8ToUtf16(utf8.c_str(), -1); }

bool FileExists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Result codes after which the file itself is unusable (as opposed to busy,
// locked, read-only or out of reach, which a later run may get past).
bool IsUnusableFileError(int code) { return code == SQLITE_NOTADB || code == SQLITE_CORRUPT; }

}  // namespace

bool CreateFolder(const std::string& path) {
  if (CreateDirectoryA(path.c_str(), nullptr)) return true;
  return GetLastError() == ERROR_ALREADY_EXISTS;
}

std::string GetDBDir(const std::string& db_dir) {
  if (!db_dir.empty()) return db_dir;
  char folder[MAX_PATH + 1] = {0};
  if (FAILED(SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return db_dir;
  }
  std::string dir = std::string(folder) + "\\Varlen";
  if (!CreateFolder(dir)) return db_dir;
  dir += "\\tally";
  if (!CreateFolder(dir)) return db_dir;
  return dir;
}

std::string GetDBFileName(const std::string& app_key) { return "tl_" + app_key + "_" + "09" + ".db"; }

std::string GetDBPath(const std::string& db_dir, const std::string& app_key) {
  std::string name = GetDBFileName(app_key);
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  if (db_dir.empty()) return name;
  const char last = db_dir.back();
  if (last == '\\' || last == '/' || last == ':') return db_dir + name;
  return db_dir + "\\" + name;
}

RequestStorage::RequestStorage() = default;
RequestStorage::~RequestStorage() = default;

bool RequestStorage::Open() {
  try {
    db_ = std::make_shared<SQLite::Database>(win32::NativePath(path_), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Another connection to the file (a second process with the same key, a
    // reader) holds its lock only briefly; failing at once instead would
    // keep new events in memory only and leave delivered rows behind.
    db_->setBusyTimeout(kBusyTimeoutMs);
    return true;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    db_.reset();
    TALLY_LOG_ERROR(kSource, "RequestStorage::Init", 125) << "db init error:" << e.what() << ", path: " << path_;
    return false;
  }
}

bool RequestStorage::Init(const std::string& db_dir, const std::string& app_key) {
  path_ = GetDBPath(GetDBDir(db_dir), app_key);
  last_error_code_ = 0;
  in_batch_ = false;
  if (!Open()) return false;
  if (!CreateTableIfNotExist()) {
    // A file that is not a database, or whose schema is damaged, would leave
    // every later run without a store: keep it aside and start afresh.
    if (!IsUnusableFileError(last_error_code_) || !MoveAsideUnusableFile()) return false;
    if (!Open() || !CreateTableIfNotExist()) return false;
    TALLY_LOG_WARN(kSource, "RequestStorage::Init", 131) << "db recreated, path: " << path_;
  }
  UseWriteAheadLog();
  return UpdateRequestState();
}

void RequestStorage::UseWriteAheadLog() {
  // Each commit still reaches the disk before it returns, with one sync of
  // the log where the rollback journal needs several. A file that cannot be
  // switched (read-only, or held by another connection) keeps its mode; the
  // steps that follow tell whether it can be used at all.
  try {
    db_->exec("PRAGMA synchronous = FULL");
    const std::string mode = db_->execAndGet("PRAGMA journal_mode = WAL").getString();
    if (mode != "wal") {
      TALLY_LOG_WARN(kSource, "RequestStorage::Init", 133) << "db journal mode stays " << mode << ", path: " << path_;
    }
  } catch (const SQLite::Exception& e) {
    TALLY_LOG_WARN(kSource, "RequestStorage::Init", 133) << "db journal mode not changed:" << e.what()
                                                         << ", path: " << path_;
  }
}

bool RequestStorage::BeginBatch() {
  if (!db_ || in_batch_) return false;
  try {
    // The write lock is taken here, where the busy wait applies, rather than
    // at the first change.
    db_->exec("BEGIN IMMEDIATE");
    in_batch_ = true;
    return true;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::BeginBatch", 340) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::CommitBatch() {
  if (!in_batch_) return false;
  try {
    CheckBatch();
    in_batch_ = false;
    db_->exec("COMMIT");
    return true;
  } catch (const SQLite::Exception& e) {
    in_batch_ = false;
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::CommitBatch", 350) << "db query error:" << e.what();
    if (!sqlite3_get_autocommit(db_->getHandle())) {
      try {
        db_->exec("ROLLBACK");
      } catch (const SQLite::Exception&) {
        // Nothing more to undo: SQLite has ended the transaction itself.
      }
    }
    return false;
  }
}

void RequestStorage::CheckBatch() const {
  if (in_batch_ && sqlite3_get_autocommit(db_->getHandle())) {
    throw SQLite::Exception("the batch's transaction was rolled back", SQLITE_ABORT);
  }
}

bool RequestStorage::MoveAsideUnusableFile() {
  // Closing the last connection would fold the write-ahead log into the file
  // and delete it: the log is kept as it is, to go aside with the file.
  sqlite3_db_config(db_->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  db_.reset();
  // The journal and the write-ahead log with its index belong to the file;
  // left in place, SQLite would apply them to the new one.
  static const char* const kCompanions[] = {"-journal", "-wal", "-shm"};
  // A name that none of them has yet: path.unusable-<seconds>[-n]
  const auto taken = [](const std::string& name) {
    if (FileExists(name)) return true;
    for (const char* suffix : kCompanions) {
      if (FileExists(name + suffix)) return true;
    }
    return false;
  };
  const std::string base = path_ + ".unusable-" + std::to_string(_time64(nullptr));
  std::string aside = base;
  for (int n = 1; taken(aside); ++n) aside = base + "-" + std::to_string(n);
  // A file made read-only is kept as its owner left it.
  const DWORD attributes = GetFileAttributesW(Wide(path_).c_str());
  const bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only || !MoveFileW(Wide(path_).c_str(), Wide(aside).c_str())) {
    TALLY_LOG_ERROR(kSource, "RequestStorage::Init", 127)
        << "db file unusable, cannot move it aside (error "
        << (read_only ? static_cast<uint32_t>(ERROR_ACCESS_DENIED) : static_cast<uint32_t>(GetLastError()))
        << "), path: " << path_;
    return false;
  }
  for (const char* suffix : kCompanions) {
    if (FileExists(path_ + suffix)) MoveFileW(Wide(path_ + suffix).c_str(), Wide(aside + suffix).c_str());
  }
  TALLY_LOG_ERROR(kSource, "RequestStorage::Init", 129) << "db file unusable, moved aside: " << path_ << " -> "
                                                        << aside;
  return true;
}

bool RequestStorage::CreateTableIfNotExist() {
  try {
    sqlite3_create_function(db_->getHandle(), "POWER", 2, SQLITE_UTF8, nullptr, &PowerFunction, nullptr, nullptr);
    db_->exec(std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
              "(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,report_count INTEGER,"
              "event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running INTEGER)");
    db_->exec("SELECT POWER(2, 2)");
    // Rows are read by column position: a table of another shape (made by
    // something else, or damaged) cannot be used.
    SQLite::Statement columns(*db_, std::string("PRAGMA table_info(") + kTable + ")");
    size_t index = 0;
    bool expected = true;
    while (columns.executeStep() && index < sizeof(kColumns) / sizeof(kColumns[0])) {
      expected = expected && columns.getColumn(1).getString() == kColumns[index];
      ++index;
    }
    if (!expected || index < sizeof(kColumns) / sizeof(kColumns[0])) {
      last_error_code_ = SQLITE_CORRUPT;
      TALLY_LOG_ERROR(kSource, "RequestStorage::CreateTableIfNotExist", 322)
          << "db query error:" << "table " << kTable << " has unexpected columns";
      return false;
    }
    return true;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::CreateTableIfNotExist", 322) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::UpdateRequestState() {
  try {
    db_->exec(std::string("UPDATE ") + kTable + " SET report_count = 0 , running = 0");
    return true;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::UpdateRequestState", 337) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::RecordRequest(const std::shared_ptr<TallyRequest>& request, bool running, int64_t& id) {
  if (!db_) return false;
  const std::string content = SerializeParams(request->GetParams());
  try {
    CheckBatch();
    SQLite::Statement insert(*db_, std::string("INSERT INTO ") + kTable +
                                       " (event_code, priority, report_count, event_time, event_content, "
                                       "last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, request->event_code);
    insert.bind(2, request->priority);
    insert.bind(3, request->report_count);
    insert.bind(4, request->event_time);
    insert.bind(5, content.data(), static_cast<int>(content.size()));
    insert.bind(6, 0);
    insert.bind(7, running ? 1 : 0);
    insert.exec();
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::RecordRequest", 159) << "db query error:" << e.what();
    return false;
  }
  try {
    SQLite::Statement last(*db_, "SELECT last_insert_rowid()");
    if (!last.executeStep()) return false;
    id = last.getColumn(0).getInt64();
    return true;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::RecordRequest", 171) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::DeleteRequest(int64_t id) {
  if (!db_) return false;
  try {
    CheckBatch();
    return db_->exec(std::string("DELETE FROM ") + kTable + " WHERE id=" + std::to_string(id)) == 1;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::DeleteRequest", 184) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::UpdateRequest(const std::shared_ptr<TallyRequest>& request) {
  if (!db_) return false;
  const std::string content = SerializeParams(request->GetParams());
  try {
    CheckBatch();
    SQLite::Statement update(*db_, std::string("UPDATE ") + kTable +
                                       " SET event_content = ?, report_count = ?, last_upload_failed_time = ? "
                                       "WHERE id=" + std::to_string(request->id));
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, request->report_count);
    update.bind(3, NowSeconds32());
    update.exec();
    return true;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::UpdateRequest", 209) << "db query error:" << e.what();
    return false;
  }
}

bool RequestStorage::UpdateFailedRequest(const std::shared_ptr<TallyRequest>& request) {
  if (!db_) return false;
  const std::string content = SerializeParams(request->GetParams());
  try {
    CheckBatch();
    SQLite::Statement update(*db_, std::string("UPDATE ") + kTable +
                                       " SET event_content = ?, report_count = ?, last_upload_failed_time = ?, "
                                       "running = ? WHERE id=" + std::to_string(request->id));
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, request->report_count);
    update.bind(3, NowSeconds32());
    update.bind(4, 0);
    update.exec();
    return true;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::UpdateFailedRequest", 236) << "db query error:" << e.what();
    return false;
  }
}

std::vector<std::shared_ptr<TallyRequest>> RequestStorage::LoadPendingRequests(uint32_t limit) {
  const std::string backoff = std::string(" ( ") + std::to_string(NowSeconds32()) +
                              " - last_upload_failed_time )  >  POWER(  ( report_count - " +
                              std::to_string(kRequestAttemptLimit) + " + 1 ) ,  2  ) ";
  const std::string sql = std::string("SELECT * FROM ") + kTable + " WHERE running = 0 AND  ( report_count < " +
                          std::to_string(kImmediateReloadLimit) + " OR " + backoff +
                          " )  ORDER BY priority DESC  , id ASC  , report_count DESC  LIMIT " +
                          std::to_string(limit);
  std::vector<std::shared_ptr<TallyRequest>> requests;
  if (!db_) return requests;
  if (!FetchRequests(sql, requests)) {
    // The load was rolled back, so its rows are idle and will be loaded
    // again: the requests built from them must not be sent as well.
    requests.clear();
  }
  return requests;
}

bool RequestStorage::FetchRequests(const std::string& sql, std::vector<std::shared_ptr<TallyRequest>>& requests) {
  try {
    SQLite::Transaction transaction(*db_);
    {
      SQLite::Statement select(*db_, sql);
      while (select.executeStep()) {
        const int64_t id = select.getColumn(0).getInt64();
        const std::string event_code = select.getColumn(1).getString();
        const SQLite::Column content_column = select.getColumn(5);
        const std::string content(static_cast<const char*>(content_column.getBlob()),
                                  static_cast<size_t>(content_column.getBytes()));
        std::map<std::string, std::string> params;
        std::string error;
        if (!ParseParams(content, params, error)) {
          // A damaged or hand-edited row can never become a request; left in
          // place it would be selected again on every load.
          db_->exec(std::string("DELETE FROM ") + kTable + " WHERE id=" + std::to_string(id));
          TALLY_LOG_ERROR(kSource, "RequestStorage::LoadPendingRequests", 290)
              << "bad event_content, row deleted, id: " << id << ", error: " << error;
          continue;
        }
        auto request = std::make_shared<TallyRequest>(event_code, params);
        request->id = id;
        request->priority = select.getColumn(2).getInt();
        request->report_count = static_cast<uint32_t>(select.getColumn(3).getInt());
        request->event_time = select.getColumn(4).getInt64();
        requests.push_back(request);

        SQLite::Statement mark(*db_, std::string("UPDATE ") + kTable + " SET running=1 WHERE id=?");
        mark.bind(1, id);
        mark.executeStep();
      }
    }
    transaction.commit();
    return true;
  } catch (const SQLite::Exception& e) {
    last_error_code_ = e.getErrorCode();
    TALLY_LOG_ERROR(kSource, "RequestStorage::LoadPendingRequests", 295) << "LoadPendingRequests db error:"
                                                                         << e.what();
    return false;
  }
}
