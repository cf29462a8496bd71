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
// A lookup creates the folder when it is missing, as the folder service did. Machine-wide folders
// get mode 0755. A per-user folder made by root is made with mode 0700 and then handed to the user
// (fchown); while root walks below the user's home no symbolic link is followed, so a link planted
// by the user never leads root to create or hand over a folder elsewhere. The effective user id of
// the process is never switched. Safe from any thread.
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

// The machine-wide folder of `kind` (applications, application support, preferences, shared user
// data, utilities) below `rootPrefix`, created with its missing parents. nullopt for a kind that
// has no machine-wide folder, a relative prefix, or a folder that cannot be made.
std::optional<std::string> machineFolder(FolderKind kind, const std::string& rootPrefix);

// The per-user folder of `kind` (application support, documents) of `user`, created when missing.
// nullopt for a kind that has no per-user folder, an account without an absolute home, a symbolic
// link on the way while running as root, or a folder that cannot be made.
std::optional<std::string> userFolder(FolderKind kind, const UserAccount& user);

// The running application of an executable: "X" when it lies in "X/Contents/MacOS/", else the
// executable's own path.
std::string bundleOrExecutable(const std::string& executablePath);

// The absolute path of the running program; empty when it cannot be read.
std::string runningExecutablePath();

}  // namespace zov::platform
