// zor_lock_holder <store path>
// Takes the store's write lock as another writer would (BEGIN EXCLUSIVE and a write), prints "locked",
// holds it until its standard input ends or gives a line, then rolls back (the file stays as it was).
#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
  if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "INSERT OR REPLACE INTO zor_meta (key,value) VALUES ('holder','1')", nullptr, nullptr,
                   nullptr) != SQLITE_OK) {
    std::printf("failed %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  char line[64];
  (void)std::fgets(line, sizeof line, stdin);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}
