/*
 * Finds the logs folder, ".local/state" under an account's home, through makeUserFolder;
 * getUserLogsFolder uses the console user and is false when there is none.
 */
#include "foundation/logging/user_logs_folder.h"

#include "foundation/files/trusted_folder.h"

namespace qubo {

bool makeUserLogsFolder(const zov::platform::UserAccount& user, std::string* path) {
  return makeUserFolder(user, ".local/state", path);
}

bool getUserLogsFolder(std::string* path) {
  const auto user = zov::platform::consoleUser();
  if (!user) return false;
  return makeUserLogsFolder(*user, path);
}

}  // namespace qubo
