#include "foundation/logging/user_logs_folder.h"

#include "foundation/logging/trusted_folder.h"

namespace qubo {

bool makeUserLogsFolder(const zov::platform::UserAccount& user, std::string* path) {
  if (path == nullptr || user.home.empty() || user.home.front() != '/') return false;
  // The home folder itself is the user's and must already exist; only what lies below it is made.
  if (!openTrustedFolder(user.home)) return false;
  std::string logs = user.home;
  if (logs.back() != '/') logs += '/';
  logs += ".local/state";
  const NewFolderOwner owner{user.uid, user.gid, 0700};
  if (!openTrustedFolder(logs, &owner)) return false;
  *path = logs;
  return true;
}

bool getUserLogsFolder(std::string* path) {
  const auto user = zov::platform::consoleUser();
  if (!user) return false;
  return makeUserLogsFolder(*user, path);
}

}  // namespace qubo
