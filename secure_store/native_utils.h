#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/console_user.h"

// The store's platform helpers. Failures are logged under "Native-Utils" (the mode reset under "ZOR").
// Stateless; any thread.
namespace zor {

// The user whose store this process reads and whose login name the keys are derived with: the
// console user (platform/console_user.h), in the root copy as in the user's own processes.
std::optional<zov::platform::UserAccount> storeUser();

// The console user's home folder.
bool utilGetConsoleUserHomeFolder(std::string& path);
// The store user's application data folder: "<home>/.local/share" (never $HOME or $XDG_DATA_HOME,
// which are root's in the elevated copy).
bool utilGetUserAppDataFolder(std::string& path);
bool utilIntToString(int value, std::string& out);
// The path without its last component ("a/QUBO/zor.db" gives "a/QUBO"); false when none is left.
bool utilRemoveLastPathComponent(std::string& path);
// Makes `path` and its missing parents for `owner`: mode 0700, handed to the owner when this process
// runs as root; no link that someone else could have planted is followed on the way.
bool utilCreateDirectoryRecursive(const std::string& path, const zov::platform::UserAccount& owner);
// Something that is not a folder is at `path` (a symbolic link counts, and is not followed).
bool utilIsFileExistsAtPath(const std::string& path);
// True when nothing but a folder is at `path`; otherwise unlinks it (a link itself, never its target).
bool utilDeleteFileIfExitsAtPath(const std::string& path);
// Resets the store file's mode to 0600 through a descriptor opened without following links.
// 0 done or no file, -1 for an empty path, a failure, or something other than a regular file.
int setFileAttributesToDefault(const std::string& path);

}  // namespace zor
