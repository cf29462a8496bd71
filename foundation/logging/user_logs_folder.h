#pragma once

#include <string>

#include "platform/console_user.h"

namespace qubo {

// The console user's Logs folder, where the log targets put a file configured without a folder and
// where the marker files (ZOV.trace, rvk.trace, ...) lie: "<home>/.local/state" of
// zov::platform::consoleUser(). Missing folders on the way are made for the user: mode 0700 and, when
// this process runs as root, owned by the user. A symbolic link on the way that the user (or anyone but
// root and this process's user) could have planted is refused, so root never writes through it.
// False, with `path` untouched, when there is no console user or the folder cannot be made.
bool getUserLogsFolder(std::string* path);

// The same for a given account (its uid, gid and home).
bool makeUserLogsFolder(const zov::platform::UserAccount& user, std::string* path);

}  // namespace qubo
