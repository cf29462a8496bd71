#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "secure_store/zor_api.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"

namespace zor::testing {

// Where the bootstrapper's proxy credentials are stored.
inline constexpr const char* kDomain = "QUBO";
inline constexpr const char* kSub = "ProxyCredentials";

// One row for the independent writer: mode "key1", "key2" or "plain".
struct WriterRow {
  std::string domain, subDomain, key, value, mode;
};

inline std::string jsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Writes rows with the Python writer (sqlite3 + openssl enc), which shares no code with the store.
inline void writeWithPython(const std::string& db, const std::string& user,
                            const std::vector<WriterRow>& rows, const std::string& machineRoot = "",
                            bool schema = true) {
  std::string job = "{\"db\": " + jsonText(db) + ", \"user\": " + jsonText(user) +
                    ", \"root\": " + jsonText(machineRoot) + ", \"schema\": " + (schema ? "true" : "false") +
                    ", \"rows\": [";
  for (size_t i = 0; i < rows.size(); ++i) {
    const WriterRow& r = rows[i];
    job += (i ? ", [" : "[") + jsonText(r.domain) + ", " + jsonText(r.subDomain) + ", " + jsonText(r.key) +
           ", " + jsonText(r.value) + ", " + jsonText(r.mode) + "]";
  }
  job += "]}";
  const char* source = std::getenv("ZOV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  zov::testing::runCommandOrThrow({"/usr/bin/python3", std::string(source) + "/secure_store/testdata/zor_writer.py"},
                                  job);
}

// A value read the way the bootstrapper reads one: a size query, then a read into that size.
struct ReadResult {
  int code;
  std::string value;
};

inline ReadResult readValue(ZORLibStruct* ref, const std::string& domain, const std::string& subDomain,
                            const std::string& key, bool encrypted = true) {
  uint32_t size = 0;
  int code =
      zor_getValueForKey(ref, domain.c_str(), subDomain.c_str(), key.c_str(), nullptr, &size, encrypted);
  if (code != 0) return {code, ""};
  std::vector<char> buffer(size, 'x');
  char* data = buffer.data();
  code = zor_getValueForKey(ref, domain.c_str(), subDomain.c_str(), key.c_str(), &data, &size, encrypted);
  return {code, code == 0 ? std::string(buffer.data()) : ""};
}

// One text result of a query run with SQLite directly ("" when it fails or gives no row).
inline std::string queryText(const std::string& db, const std::string& sql) {
  sqlite3* handle = nullptr;
  std::string result;
  if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
      result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(handle);
  return result;
}

inline std::string rowCount(const std::string& db) { return queryText(db, "SELECT count(*) FROM zor_data"); }

// A sound store: integrity ok and both meta rows "1".
inline void expectSoundStore(const std::string& db) {
  EXPECT_EQ(queryText(db, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(queryText(db, "SELECT value FROM zor_meta WHERE key='schema_version'"), "1");
  EXPECT_EQ(queryText(db, "SELECT value FROM zor_meta WHERE key='schema_compatibility_version'"), "1");
}

inline ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

}  // namespace zor::testing
