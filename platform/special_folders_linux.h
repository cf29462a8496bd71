#pragma once

#include <optional>
#include <string>

#include "platform/console_user.h"

namespace zov::platform {

// Where the folder kinds of the original platform's folder service lie on Linux:
//   machine-wide, below the `rootPrefix` setting: applications and utilities /opt, application
//   support /var/lib, preferences /etc, shared user data /var/lib/shared;
//   per user, below the user's home from the password database (never from the XDG variables of
//   the calling process, which are root's in the elevated copy): application support
//   ~/.local/share, documents ~/Documents.
// These are the paths only; the folder table of the foundation (foundation/folders/special_folders.h)
// makes missing folders, for the user where they are the user's. Safe from any thread.
enum class FolderKind {
  kApplications,
  kApplicationSupport,
  kPreferences,
  kSharedUserData,
  kUtilities,
  kDocuments,
};

// The inputs of the folder table; `current()` reads them from the running process.
struct FolderRoots {
  std::string rootPrefix;                  // prefix of every machine-wide folder; empty = "/"
  std::optional<UserAccount> consoleUser;  // owner of the console user's folders
  std::optional<UserAccount> processUser;  // the effective user: home folder and user domain
  std::string executablePath;              // the running program

  // rootPrefix from the settings; consoleUser() or, when there is none, the effective user;
  // the effective user's account; the target of /proc/self/exe.
  static FolderRoots current();
};

// The path of the machine-wide folder of `kind` (applications, application support, preferences,
// shared user data, utilities) below `rootPrefix`. nullopt for a kind that has no machine-wide folder
// and for a prefix that is relative or holds "..".
std::optional<std::string> machineFolderPath(FolderKind kind, const std::string& rootPrefix);

// The per-user folder of `kind` (application support, documents) relative to the user's home; null
// for a kind that has no per-user folder.
const char* userSubfolder(FolderKind kind);

// The running application of an executable: "X" when it lies in "X/Contents/MacOS/", else the
// executable's own path.
std::string bundleOrExecutable(const std::string& executablePath);

// The absolute path of the running program; empty when it cannot be read.
std::string runningExecutablePath();

}  // namespace zov::platform
