#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

// The store's database layer: one SQLite connection per library reference on the file "zor.db", its
// schema, statements retried while another process holds the file, rows read into records, writes and
// deletions in named transactions, and the repair of a corrupt file. Statuses (OPDStatus):
//   0 success, 1 no open connection, 3 out of memory, 4 I/O error or disk full, 6 constraint,
//   8 not found or empty, 10 invalid arguments, 11 permission class (denied, read-only, cannot open,
//   not authorised), 12 any other failure, 14 busy, 17 file missing or folder not made,
//   18 corrupt or not a database, 19 a write transaction could not be begun or ended.
// A session is used by one thread at a time. Texts from callers are always bound parameters.
using OPDStatus = int;

struct OPDSession {
  sqlite3* handle = nullptr;     // the open connection; null exactly when none is open
  std::string dbPath;            // the database's path, kept after a close
  bool recreatePending = false;  // a corrupt file could not be removed; reopen and test it next time

  OPDSession() = default;
  OPDSession(const OPDSession&) = delete;
  OPDSession& operator=(const OPDSession&) = delete;
  ~OPDSession();
};

struct zorData {
  std::string domain;
  std::string subDomain;
  std::string key;
  std::string value;
  std::string extra;  // left empty by this layer
  bool flag = false;  // left false by this layer
};

OPDStatus opd_mapSqliteResult(int sqliteResult);

OPDStatus opd_openSession(OPDSession& session, const std::string& path);
OPDStatus opd_initDbWithPath(OPDSession& session, const std::string& path, bool create);
OPDStatus opd_createUpdateDb(OPDSession& session);
OPDStatus opd_createOPDSchema(OPDSession& session);
OPDStatus opd_updateOPDSchema(OPDSession& session);
OPDStatus opd_getOpdSchemaVersion(OPDSession& session, std::string& version, std::string& compatibility);
OPDStatus opd_closeSession(OPDSession& session);
bool opd_isSessionOpen(const OPDSession& session);
OPDStatus opd_beginNamedTransaction(OPDSession& session, const std::string& name);
OPDStatus opd_rollbackTransaction(OPDSession& session, const std::string& name);
OPDStatus opd_endTransaction(OPDSession& session, const std::string& name);
// Columns are taken from "domain", "subDomain", "key", "value" only; anything else gives 10.
OPDStatus opd_getRecordsWithFields(OPDSession& session, const std::vector<std::string>& columns,
                                   const std::string& domain, const std::string& subDomain,
                                   const std::string& key, std::vector<zorData>& records);
OPDStatus opd_setValueWithFields(OPDSession& session, const std::string& domain, const std::string& subDomain,
                                 const std::string& key, const std::string& value);
// An empty key deletes every key of the sub-domain.
OPDStatus opd_deleteRecordWithFields(OPDSession& session, const std::string& domain,
                                     const std::string& subDomain, const std::string& key);
OPDStatus opd_verifyDbWritable(OPDSession& session);
// Repairs a corrupt database: reset in place, or, when that cannot be done, removed and made anew.
OPDStatus opd_tryDBDeleteRecreate(OPDSession& session);
OPDStatus opd_consumeRecreatedDB(OPDSession& session);

// Runs a constant statement; `out` (when given) receives the last column of the last row.
OPDStatus executeGeneralSQLQuery(sqlite3* handle, const char* statement, std::string* out);

// How many times a statement of this process has met a busy database (for tests that wait for it).
unsigned opd_busyResultCount();
