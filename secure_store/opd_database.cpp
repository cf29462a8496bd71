/*
 * Data layer of the store over one SQLite file; an OPDSession holds the connection and the file
 * path, and every operation takes it. opd_openSession checks the path, opens or creates the file
 * through opd_initDbWithPath, and writes or checks the schema through opd_createUpdateDb. A
 * corrupt or unopenable file owned by the store user is reset in place, or deleted and made again.
 * Reads go through opd_getRecordsWithFields, writes through writeInTransaction in a named
 * transaction, and each statement is retried up to six times while SQLite reports busy.
 * opd_tryDBDeleteRecreate recovers a corrupt store; opd_consumeRecreatedDB finishes a recreation
 * it left pending.
 */
#include "secure_store/opd_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/unique_fd.h"
#include "secure_store/native_utils.h"
#include "secure_store/store_logger.h"
#include "secure_store/store_settings.h"

namespace {

// Tries per statement while SQLite answers busy: the first and five retries, each after
// pauseAfterBusy.
constexpr int kAttempts = 6;
// The composite primary key lets INSERT OR REPLACE overwrite the row with the same domain,
// subDomain and key.
constexpr const char* kCreateDataTable =
    "CREATE TABLE IF NOT EXISTS zor_data ( domain varchar(25), subDomain varchar(25), key varchar(100), "
    "value TEXT, PRIMARY KEY (domain, subDomain, key) );";
constexpr const char* kCreateMetaTable =
    "CREATE TABLE IF NOT EXISTS zor_meta ( key varchar(25), value TEXT, constraint pk PRIMARY KEY (key) )";
// Stored as both schema_version and schema_compatibility_version when the schema is made.
constexpr const char* kSchemaVersion = "1";
constexpr const char* kWriteTransaction = "setValueTransaction";
constexpr const char* kCreateTransaction = "CREATE DB";

// Counts every busy pause in the process; read through opd_busyResultCount.
std::atomic<unsigned> busyResults{0};
// Set at start, cleared by the first permission failure of a write (which recreates the file once).
std::atomic<bool> permissionRecreateAllowed{true};

zor::Logger& log() { return zor::Logger::instance(); }

// The delay is read from the current settings at each pause, so a changed setting applies to the
// next retry.
void pauseAfterBusy() {
  busyResults.fetch_add(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(zor::StoreSettings::current().busyRetryDelayMs));
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// Prepares `sql`, binds `texts` as ?1..?n and steps it to the end, handing every row to `row`; up to
// six attempts while the database is busy. The SQLite result of the last attempt.
int runBound(sqlite3* handle, const std::string& sql, const std::vector<std::string>& texts,
             const std::function<void(sqlite3_stmt*)>& row, const std::function<void()>& restart) {
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    sqlite3_stmt* raw = nullptr;
    rc = sqlite3_prepare_v2(handle, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    // Owning the statement finalizes it on every way out of the attempt, including a failed
    // prepare that leaves raw null.
    Statement statement(raw);
    if (rc == SQLITE_OK) {
      // Binding stops at the first error, which also skips stepping, since the loop below runs
      // only on OK or ROW.
      for (size_t i = 0; i < texts.size() && rc == SQLITE_OK; ++i) {
        rc = sqlite3_bind_text(statement.get(), static_cast<int>(i + 1), texts[i].data(),
                               static_cast<int>(texts[i].size()), SQLITE_TRANSIENT);
      }
      while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(statement.get());
        if (rc == SQLITE_ROW) row(statement.get());
      }
      // Reaching SQLITE_DONE is success; any other final code, such as BUSY partway through the
      // rows, is returned or retried.
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    // Only busy is retried. The statement is finalized, restart lets the caller drop rows from the
    // broken attempt, then the pause follows.
    if (rc != SQLITE_BUSY) break;
    statement.reset();
    restart();
    pauseAfterBusy();
  }
  return rc;
}

// For statements whose rows are not needed: rows are ignored and nothing has to be undone before a
// retry.
OPDStatus runBoundStatement(sqlite3* handle, const std::string& sql, const std::vector<std::string>& texts) {
  const int rc = runBound(
      handle, sql, texts, [](sqlite3_stmt*) {}, [] {});
  if (rc != SQLITE_OK) {
    log().logWarn("ZOR", "Error could not execute statement. error :%d errorMsg: %s", rc,
                  sqlite3_errmsg(handle));
    log().logWarn("ZOR", "Sql Query Failed %s.", sql.c_str());
  }
  return opd_mapSqliteResult(rc);
}

// Each non-null column overwrites *text, so a single-value query such as count(*) leaves exactly
// that value and a query with no row leaves it unchanged.
int sqlGeneralQueryCallback(void* output, int columns, char** values, char** /*names*/) {
  if (output == nullptr) return 0;
  auto* text = static_cast<std::string*>(output);
  for (int i = 0; i < columns; ++i) {
    if (values[i] != nullptr) *text = values[i];
  }
  return 0;
}

// Opens `path` for reading and writing without following a link; never creates it.
int openConnection(const std::string& path, sqlite3** handle) {
  *handle = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file fails the open; SQLITE_OPEN_NOFOLLOW refuses a path
  // that is a symbolic link.
  const int rc = sqlite3_open_v2(path.c_str(), handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    log().logWarn("ZOR", "Failed in opening zor database error:%d  errorMsg:%s", rc,
                  *handle ? sqlite3_errmsg(*handle) : "");
    // A failed open can still return a handle holding the error message, so it is closed after the
    // message is logged; closing a null handle does nothing.
    sqlite3_close(*handle);
    *handle = nullptr;
  }
  return rc;
}

// Makes the empty store file for its user: 0600, no link followed, handed to the user when root makes it.
OPDStatus createStoreFile(const std::string& path) {
  const auto user = zor::storeUser();
  // Without a store user there is no one to own the file: 17.
  if (!user) return 17;
  zov::platform::UniqueFd fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  // EEXIST means another process made the file since the existence check, and that file is used as
  // it is.
  if (!fd) return errno == EEXIST ? 0 : 11;
  // Only root can hand the file over; if that fails the file is removed so no root-owned store is
  // left behind.
  if (::geteuid() == 0 && user->uid != 0 && ::fchown(fd.get(), user->uid, user->gid) != 0) {
    ::unlink(path.c_str());
    return 11;
  }
  return 0;
}

// Empties a corrupt database in place (the file and its inode stay, so other open handles see the
// reset) and writes the schema again. Uses the session's connection or opens one on dbPath.
OPDStatus resetInPlace(OPDSession& session) {
  // After a failed open the session may have no connection, so one is opened here with the same
  // busy timeout as a normal open.
  if (session.handle == nullptr) {
    const int rc = openConnection(session.dbPath, &session.handle);
    if (rc != SQLITE_OK) return opd_mapSqliteResult(rc);
    sqlite3_busy_timeout(session.handle, zor::StoreSettings::current().busyTimeoutMs);
  }
  // With SQLITE_DBCONFIG_RESET_DATABASE on, VACUUM empties the database; the flag is switched off
  // again whatever VACUUM returned.
  if (sqlite3_db_config(session.handle, SQLITE_DBCONFIG_RESET_DATABASE, 1, nullptr) != SQLITE_OK) return 12;
  OPDStatus status = executeGeneralSQLQuery(session.handle, "VACUUM", nullptr);
  sqlite3_db_config(session.handle, SQLITE_DBCONFIG_RESET_DATABASE, 0, nullptr);
  // The emptied file gets its tables and meta rows through the same path as a new file.
  if (status == 0) status = opd_createUpdateDb(session);
  if (status == 0) {
    log().logInfo("ZOR", "Reset corrupted zor.db in place");
  } else {
    // On failure the connection is closed, so the caller can fall back to deleting the file.
    opd_closeSession(session);
  }
  return status;
}

bool ownedByStoreUser(const std::string& path) {
  struct stat info {};
  const auto user = zor::storeUser();
  // lstat, so a link is judged by its own owner; false when the file or the store user is missing.
  return ::lstat(path.c_str(), &info) == 0 && user && info.st_uid == user->uid;
}

}  // namespace

// The destructor closes any connection the session still has, with the same busy retries.
OPDSession::~OPDSession() { opd_closeSession(*this); }

unsigned opd_busyResultCount() { return busyResults.load(); }

OPDStatus opd_mapSqliteResult(int rc) {
  // The low byte drops SQLite's extended codes: SQLITE_IOERR_READ (266) gives 266 & 0xff = 10,
  // SQLITE_IOERR, hence 4.
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return 0;
    case SQLITE_NOMEM:
      return 3;
    case SQLITE_IOERR:
    case SQLITE_FULL:
      return 4;
    case SQLITE_CONSTRAINT:
      return 6;
    case SQLITE_NOTFOUND:
    case SQLITE_EMPTY:
      return 8;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH:
      return 11;
    case SQLITE_BUSY:
      return 14;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return 18;
    default:
      // Every other result, for example SQLITE_ERROR or SQLITE_MISUSE, becomes 12.
      return 12;
  }
}

OPDStatus executeGeneralSQLQuery(sqlite3* handle, const char* statement, std::string* out) {
  // A missing connection or statement is 10, before anything runs.
  if (handle == nullptr || statement == nullptr) return 10;
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // sqlite3_exec runs every statement in the text; on busy the whole text runs again after the
    // pause.
    rc = sqlite3_exec(handle, statement, sqlGeneralQueryCallback, out, nullptr);
    if (rc == SQLITE_OK) return 0;
    if (rc != SQLITE_BUSY) break;
    pauseAfterBusy();
  }
  log().logWarn("ZOR", "Error could not executeGeneralSQLQuery. error :%d errorMsg: %s", rc,
                sqlite3_errmsg(handle));
  log().logWarn("ZOR", "Sql Query Failed %s.", statement);
  return opd_mapSqliteResult(rc);
}

bool opd_isSessionOpen(const OPDSession& session) { return session.handle != nullptr; }

OPDStatus opd_openSession(OPDSession& session, const std::string& path) {
  // An open session is kept as it is, even when `path` differs from its dbPath.
  if (session.handle != nullptr) {
    log().logInfo("ZOR", "ZOR db session is already initialized in opd_openSession");
    return 0;
  }
  if (path.empty()) return 10;
  session.dbPath = path;
  struct stat info {};
  // lstat, so a link at the path is refused below rather than followed.
  const bool exists = ::lstat(path.c_str(), &info) == 0;
  if (exists && !S_ISREG(info.st_mode)) {
    log().logWarn("ZOR", "zor.db at %s is not a regular file, refused", path.c_str());
    return 11;
  }
  OPDStatus status;
  if (exists) {
    // The mode goes back to 0600 before opening; its result is logged inside and not checked here.
    zor::setFileAttributesToDefault(path);
    status = opd_initDbWithPath(session, path, false);
  } else {
    status = opd_initDbWithPath(session, path, true);
  }
  if (status == 0) return 0;
  // Only a corrupt file or one that cannot be opened is replaced; a busy, locked or failing disk, or
  // another user's file, is left alone.
  if ((status != 18 && status != 11) || (exists && !ownedByStoreUser(path))) return status;
  // Corrupt (18) is first reset in place so other handles see it, and a busy reset (14) is
  // returned instead of deleting a file others use. Other reset failures, and an unopenable file
  // (11), fall through to deletion and a new file.
  if (status == 18) {
    const OPDStatus reset = resetInPlace(session);
    if (reset == 0 || reset == 14) return reset;
  }
  // If the deletion fails, the original error is returned.
  if (!zor::utilDeleteFileIfExitsAtPath(path)) return status;
  log().logInfo("ZOR",
                "Deleted zor.db file with incorrect permissions now recreating one with default permissions");
  return opd_initDbWithPath(session, path, true);
}

OPDStatus opd_initDbWithPath(OPDSession& session, const std::string& path, bool create) {
  if (path.empty()) return 10;
  // A link at the path counts as present here, and the open then refuses it.
  if (!zor::utilIsFileExistsAtPath(path)) {
    if (!create) {
      log().logWarn("ZOR", "No zor database file at %s", path.c_str());
      return 17;
    }
    // The folder chain is made for the store user before the file, for example a/QUBO for
    // a/QUBO/zor.db.
    std::string folder = path;
    if (!zor::utilRemoveLastPathComponent(folder)) {
      log().logError("ZOR", "Failed in removing db name from its path");
      return 17;
    }
    const auto user = zor::storeUser();
    if (!user || !zor::utilCreateDirectoryRecursive(folder, *user)) {
      log().logError("ZOR", "Failed in directory creation at path");
      return 17;
    }
    const OPDStatus made = createStoreFile(path);
    if (made != 0) return made;
  }
  sqlite3* handle = nullptr;
  const int rc = openConnection(path, &handle);
  if (rc != SQLITE_OK) return opd_mapSqliteResult(rc);
  // Stored before the schema step, which works through session.handle.
  session.handle = handle;
  // A failed timeout only weakens busy handling; it is logged and the open goes on.
  if (sqlite3_busy_timeout(handle, zor::StoreSettings::current().busyTimeoutMs) != SQLITE_OK) {
    log().logWarn("ZOR", "Failed in setting timeout for the database");
  }
  const OPDStatus status = opd_createUpdateDb(session);
  if (status != 0) {
    // On schema failure the connection is closed and the session left without a handle, so
    // opd_isSessionOpen reports false.
    if (sqlite3_close(handle) != SQLITE_OK)
      log().logWarn("ZOR", "Failed in closing sqlite db in opd_initDbWithPath");
    session.handle = nullptr;
    return status;
  }
  session.dbPath = path;
  return 0;
}

OPDStatus opd_createUpdateDb(OPDSession& session) {
  if (session.handle == nullptr) {
    log().logWarn("ZOR", "ZOR db is not initialized in opd_createUpdateDb");
    return 1;
  }
  std::string count;
  // An empty database has no schema rows, so "0" means new; any other count, even of unrelated
  // objects, leads to the version check.
  const OPDStatus status =
      executeGeneralSQLQuery(session.handle, "select count(*) from sqlite_master", &count);
  if (status != 0) {
    log().logWarn("ZOR", "Failed in looking for zor_data table");
    return status;
  }
  return count == "0" ? opd_createOPDSchema(session) : opd_updateOPDSchema(session);
}

OPDStatus opd_createOPDSchema(OPDSession& session) {
  if (session.handle == nullptr) {
    log().logWarn("ZOR", "ZOR db is not initialized in opd_createOPDSchema");
    return 1;
  }
  OPDStatus status = opd_beginNamedTransaction(session, kCreateTransaction);
  // Each step runs only if everything before it succeeded, so the first failure carries through to
  // the rollback.
  if (status != 0) log().logWarn("ZOR", "Failed in begin db create transaction");
  if (status == 0) {
    status = executeGeneralSQLQuery(session.handle, kCreateDataTable, nullptr);
    if (status != 0) log().logWarn("ZOR", "Failed in create zor_data table creation");
  }
  if (status == 0) {
    status = executeGeneralSQLQuery(session.handle, kCreateMetaTable, nullptr);
    if (status != 0) log().logWarn("ZOR", "Failed in create zor_meta table creation");
  }
  for (const char* key : {"schema_version", "schema_compatibility_version"}) {
    if (status != 0) break;
    // The keys and the version are constants of this file, so the statement text is built
    // directly.
    const std::string insert = std::string("INSERT OR REPLACE INTO ") + "zor_meta (key,value) VALUES ('" +
                               key + "','" + kSchemaVersion + "')";
    status = executeGeneralSQLQuery(session.handle, insert.c_str(), nullptr);
  }
  if (status != 0) {
    opd_rollbackTransaction(session, kCreateTransaction);
    return status;
  }
  // A failed commit is only logged, and 0 is still returned.
  if (opd_endTransaction(session, kCreateTransaction) != 0)
    log().logWarn("ZOR", "Failed in end zor db creation");
  return 0;
}

OPDStatus opd_updateOPDSchema(OPDSession& session) {
  if (session.handle == nullptr) {
    log().logWarn("ZOR", "ZOR db is not initialized in opd_updateOPDSchema");
    return 1;
  }
  std::string version, compatibility;
  const OPDStatus status = opd_getOpdSchemaVersion(session, version, compatibility);
  if (status != 0) {
    log().logWarn("ZOR", "Failed in retreiving the current db version");
    return status;
  }
  // A missing meta row leaves the string empty and atoi gives 0, taking the else branch; both
  // branches return 0 and change nothing.
  if (std::atoi(version.c_str()) > 0 && std::atoi(compatibility.c_str()) > 0) {
    log().logInfo("ZOR",
                  "Schema version and schema compatibility version are same or greater than current\n");
  } else {
    log().logInfo(
        "ZOR", "Db version is less than the version expected by library, functionality not implemented yet");
  }
  return 0;
}

OPDStatus opd_getOpdSchemaVersion(OPDSession& session, std::string& version, std::string& compatibility) {
  if (session.handle == nullptr) {
    log().logWarn("ZOR", "ZOR db is not initialized in opd_getOpdSchemaVersion");
    return 1;
  }
  // Each query leaves its string unchanged when the key has no row.
  OPDStatus status = executeGeneralSQLQuery(
      session.handle, "SELECT value FROM zor_meta WHERE key='schema_version'", &version);
  if (status == 0) {
    status = executeGeneralSQLQuery(session.handle,
                                    "SELECT value FROM zor_meta WHERE key='schema_compatibility_version'",
                                    &compatibility);
  }
  return status;
}

OPDStatus opd_closeSession(OPDSession& session) {
  // A session without a connection counts as closed.
  if (session.handle == nullptr) return 0;
  int rc = SQLITE_OK;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    rc = sqlite3_close(session.handle);
    if (rc == SQLITE_OK) {
      // Cleared only after a successful close; on failure the handle stays so a later close can
      // try again.
      session.handle = nullptr;
      return 0;
    }
    if (rc != SQLITE_BUSY) break;
    pauseAfterBusy();
  }
  log().logWarn("ZOR", "Failed to close zor database with sqliteCloseStatus as %d", rc);
  return opd_mapSqliteResult(rc);
}

namespace {

OPDStatus runTransactionCommand(OPDSession& session, const char* command, const std::string& name) {
  if (session.handle == nullptr) {
    log().logWarn("ZOR", "ZOR db is not initialized in opd_beginTransaction");
    return 1;
  }
  if (name.empty()) {
    log().logWarn("ZOR", "Invalid arguments to opd begin transaction");
    return 10;
  }
  // The names are the layer's own constants, never a caller's text.
  const std::string statement = std::string(command) + "\"" + name + "\"";
  // opd_beginNamedTransaction with "CREATE DB", for example, runs BEGIN TRANSACTION "CREATE DB".
  return executeGeneralSQLQuery(session.handle, statement.c_str(), nullptr);
}

}  // namespace

OPDStatus opd_beginNamedTransaction(OPDSession& session, const std::string& name) {
  return runTransactionCommand(session, "BEGIN TRANSACTION ", name);
}
OPDStatus opd_rollbackTransaction(OPDSession& session, const std::string& name) {
  return runTransactionCommand(session, "ROLLBACK TRANSACTION ", name);
}
OPDStatus opd_endTransaction(OPDSession& session, const std::string& name) {
  return runTransactionCommand(session, "END TRANSACTION ", name);
}

OPDStatus opd_getRecordsWithFields(OPDSession& session, const std::vector<std::string>& columns,
                                   const std::string& domain, const std::string& subDomain,
                                   const std::string& key, std::vector<zorData>& records) {
  // Column names go into the SQL text as they are, so only these four are accepted; any other name
  // fails the whole call with 10.
  static const char* const kColumns[] = {"domain", "subDomain", "key", "value"};
  if (columns.empty()) {
    log().logWarn("ZOR", "Invalid arguments to opd_getRecordsWithFields");
    return 10;
  }
  std::string sql = "SELECT ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (std::find(std::begin(kColumns), std::end(kColumns), columns[i]) == std::end(kColumns)) {
      log().logWarn("ZOR", "Invalid arguments to opd_getRecordsWithFields");
      return 10;
    }
    // No comma before the first column: {"key","value"} gives SELECT key,value.
    sql += (i ? "," : "") + columns[i];
  }
  sql += " FROM  zor_data ";
  std::vector<std::string> texts;
  const std::pair<const char*, const std::string*> filters[] = {
      {"domain", &domain}, {"subDomain", &subDomain}, {"key", &key}};
  // Empty filters are left out and placeholders are numbered by the texts actually bound. Domain
  // "a", subDomain "" and key "k" give WHERE domain = ?1 AND key = ?2 with {"a","k"}. All three
  // empty select every row.
  for (const auto& [column, text] : filters) {
    if (text->empty()) continue;
    sql += texts.empty() ? "WHERE " : " AND ";
    texts.push_back(*text);
    sql += std::string(column) + " = ?" + std::to_string(texts.size());
  }
  if (texts.empty())
    log().logDebug("ZOR", "since all where clauses are empty, not required to create where clause");
  // The connection is checked only after the SQL is built, so a bad column name is reported first,
  // also as 10.
  if (session.handle == nullptr) {
    log().logWarn("ZOR", "Invalid arguments to executeZorDataSQLQuery");
    return 10;
  }
  std::vector<zorData> found;
  const int rc = runBound(
      session.handle, sql, texts,
      [&found](sqlite3_stmt* statement) {
        // A NULL in the first selected column reads as no row.
        if (sqlite3_column_type(statement, 0) == SQLITE_NULL) return;
        zorData record;
        bool any = false;
        // Values are matched to fields by the column name SQLite reports, so the order of
        // `columns` does not matter; a NULL column leaves its field empty.
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          if (text == nullptr) continue;
          const std::string name = sqlite3_column_name(statement, i);
          const std::string value(text, static_cast<size_t>(sqlite3_column_bytes(statement, i)));
          if (name == "domain")
            record.domain = value;
          else if (name == "subDomain")
            record.subDomain = value;
          else if (name == "key")
            record.key = value;
          else if (name == "value")
            record.value = value;
          else
            continue;
          any = true;
        }
        // A row is kept only if at least one known column had a value.
        if (any) found.push_back(std::move(record));
      },
      [&found] { found.clear(); });
  if (rc != SQLITE_OK) {
    log().logWarn("ZOR", "Error could not executeZorDataSQLQuery. error :%d errorMsg: %s", rc,
                  sqlite3_errmsg(session.handle));
    log().logWarn("ZOR", "Sql Query Failed %s.", sql.c_str());
    return opd_mapSqliteResult(rc);
  }
  // Appended to what records already holds, and only after a complete read; on error records is
  // left untouched.
  records.insert(records.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  return 0;
}

namespace {

// One bound write inside the "setValueTransaction"; `where` names the operation in the messages. With
// `recreateOnPermission`, the first permission failure of the process closes, removes and recreates
// the store file (once per process).
OPDStatus writeInTransaction(OPDSession& session, const char* where, const std::string& sql,
                             const std::vector<std::string>& texts, bool recreateOnPermission) {
  // A failed begin is reported as 19, whatever its cause.
  OPDStatus r = opd_beginNamedTransaction(session, kWriteTransaction);
  if (r != 0) {
    log().logError("ZOR", "Failed in begin set transaction in %s with error as : %d", where, r);
    return 19;
  }
  const OPDStatus status = runBoundStatement(session.handle, sql, texts);
  // exchange makes the recreation happen at most once per process, even when several threads fail
  // at the same time.
  if (status == 11 && recreateOnPermission && permissionRecreateAllowed.exchange(false)) {
    log().logInfo("ZOR", "Permission issue while setting value in database");
    // The open write transaction is rolled back before the connection is closed.
    opd_rollbackTransaction(session, kWriteTransaction);
    if (sqlite3_close(session.handle) != SQLITE_OK) {
      log().logError("ZOR", "Failed in closing the database");
      // If the close fails, the session keeps its handle and the file stays.
      return 11;
    }
    session.handle = nullptr;
    // Only a file owned by the store user is deleted. opd_initDbWithPath decides only whether the
    // session has a handle again; 11 is returned either way, since this write was lost.
    if (ownedByStoreUser(session.dbPath) && zor::utilDeleteFileIfExitsAtPath(session.dbPath)) {
      log().logInfo(
          "ZOR",
          "Deleted zor.db file with incorrect permissions now recreating one with default permissions");
      opd_initDbWithPath(session, session.dbPath, true);
    } else {
      log().logError("ZOR", "Failed in deleting the database file");
    }
    return 11;
  }
  if (status != 0) {
    log().logError("ZOR", "Failed in setting value for key in %s with error as : %d", where, status);
    // A failed rollback is only logged; the write's own status is returned.
    if (opd_rollbackTransaction(session, kWriteTransaction) != 0) {
      log().logError("ZOR", "Failed in rollback set transaction in %s", where);
    }
    return status;
  }
  // A failed commit is reported as 19.
  r = opd_endTransaction(session, kWriteTransaction);
  if (r != 0) {
    log().logError("ZOR", "Failed in end set transaction in %s with error: %d", where, r);
    return 19;
  }
  return 0;
}

}  // namespace

OPDStatus opd_setValueWithFields(OPDSession& session, const std::string& domain, const std::string& subDomain,
                                 const std::string& key, const std::string& value) {
  if (session.handle == nullptr) {
    log().logWarn("ZOR", "ZOR db is not initialized in opd_setValueWithFields");
    return 1;
  }
  // All three key parts must be non-empty; the value may be empty.
  if (domain.empty() || subDomain.empty() || key.empty()) {
    log().logWarn("ZOR", "Invalid arguments to opd_setValueWithFields");
    return 10;
  }
  return writeInTransaction(
      session, "opd_setValueWithFields",
      "INSERT OR REPLACE INTO zor_data (domain, subDomain, key, value) VALUES (?1,?2,?3,?4)",
      {domain, subDomain, key, value}, true);
}

OPDStatus opd_deleteRecordWithFields(OPDSession& session, const std::string& domain,
                                     const std::string& subDomain, const std::string& key) {
  if (session.handle == nullptr) {
    log().logWarn("ZOR", "ZOR db is not initialized in opd_deleteRecordWithFields");
    return 1;
  }
  if (domain.empty() || subDomain.empty()) {
    log().logWarn("ZOR", "Invalid arguments to opd_deleteRecordWithFields");
    return 10;
  }
  std::string sql = "DELETE FROM zor_data WHERE domain=?1 AND subDomain=?2";
  std::vector<std::string> texts{domain, subDomain};
  // Without a key, every record of the domain and subDomain is deleted.
  if (!key.empty()) {
    sql += " AND key=?3";
    texts.push_back(key);
  }
  // Deletions never trigger the permission recreation.
  return writeInTransaction(session, "opd_deleteRecordWithFields", sql, texts, false);
}

OPDStatus opd_verifyDbWritable(OPDSession& session) {
  // Writing and then deleting a fixed record proves the file takes writes; a failed delete is only
  // logged and the store still counts as writable.
  const OPDStatus status =
      opd_setValueWithFields(session, "DummyDomain", "DummySubDomain", "DummyKey", "DummyValue");
  if (status != 0) {
    log().logInfo("ZOR", "Failed to write dummy record in zor.db with error %d", status);
    return status;
  }
  if (opd_deleteRecordWithFields(session, "DummyDomain", "DummySubDomain", "DummyKey") != 0) {
    log().logInfo("ZOR", "Failed to delete dummy record entered in zor.db");
  }
  return 0;
}

OPDStatus opd_tryDBDeleteRecreate(OPDSession& session) {
  if (session.dbPath.empty()) {
    log().logWarn("ZOR", "ZOR db is not initialized in opd_tryDBDeleteRecreate");
    return 1;
  }
  // A file owned by anyone else is never touched: 11.
  if (!ownedByStoreUser(session.dbPath)) return 11;
  const OPDStatus reset = resetInPlace(session);
  // A reset in place settles any pending recreation; a busy reset (14) is returned for a later
  // try.
  if (reset == 0) session.recreatePending = false;
  if (reset == 0 || reset == 14) return reset;
  const OPDStatus closed = opd_closeSession(session);
  if (closed != 0) {
    log().logWarn("ZOR", "ZOR db session closing failed in opd_tryDBDeleteRecreate with opdStatus: %d ",
                  closed);
  }
  // Removed only when it could not be reset in place: handles that other processes hold keep the old inode.
  if (::unlink(session.dbPath.c_str()) == 0 || errno == ENOENT) {
    log().logInfo("ZOR", "Deleted corrupted zor.db file successfully in opd_tryDBDeleteRecreate");
    const OPDStatus made = opd_initDbWithPath(session, session.dbPath, true);
    if (made != 0) {
      log().logInfo("ZOR", "failed in recreating DB after corrupted DB deletion in opd_tryDBDeleteRecreate");
    } else {
      session.recreatePending = false;
    }
    return made;
  }
  // When the file cannot be removed, the session stays closed with recreatePending set for
  // opd_consumeRecreatedDB, and the close status is returned.
  session.recreatePending = true;
  log().logInfo(
      "ZOR",
      "Deletion of corrup zor.db file failed in opd_tryDBDeleteRecreate - there might be other open handles");
  return closed;
}

OPDStatus opd_consumeRecreatedDB(OPDSession& session) {
  // Nothing pending: the open session is kept as it is.
  if (!session.recreatePending) {
    log().logTrace("ZOR", "Sqlite db is already properly initialized so opd_consumeRecreatedDB is a no-op");
    return 0;
  }
  opd_closeSession(session);
  // A file that went away meanwhile is simply made anew.
  const bool exists = zor::utilIsFileExistsAtPath(session.dbPath);
  // An existing file is opened and its schema checked; a missing one is created with the schema.
  OPDStatus status = opd_initDbWithPath(session, session.dbPath, !exists);
  // The dummy write checks that the file takes writes, not just that it opens.
  if (status == 0) status = opd_verifyDbWritable(session);
  if (status == 0) {
    session.recreatePending = false;
    return 0;
  }
  log().logTrace("ZOR", "failed in opd_initDbWithPath in opd_consumeRecreatedDB");
  // Any failure falls back to a reset or a delete and recreate, which may set the pending flag
  // again.
  return opd_tryDBDeleteRecreate(session);
}
