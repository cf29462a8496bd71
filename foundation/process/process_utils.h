#pragma once

#include <string>
#include <vector>

#include "platform/console_user.h"

namespace qubo {

class Logger;

// Starts another program (log component "ProcessUtils") with an argument vector, never through a shell;
// argument 0 of the program is `path` itself, followed by `arguments`. Stateless; any thread.
//
// - `activate`: the program starts detached in a session of its own and the call returns at once,
//   whatever `waitForExit` says; `exitStatus` is untouched. Bringing its window to the front is left
//   to the desktop.
// - otherwise, with `waitForExit`: posix_spawn, then waitpid on that pid; `exitStatus` is the exit
//   status, or the signal number when a signal ended the child. Without: the program runs on its own.
// A program that is not waited for is handed to init, so it never stays behind as our zombie.
// True when the program was started (exec succeeded); an empty path or nothing at the path is false.
bool launchProcess(const std::string& path, const std::vector<std::string>& arguments, bool waitForExit,
                   int& exitStatus, bool activate, Logger* logger = nullptr);

// The same, with the child running as `runAs`: before exec it takes the user's groups, group id and
// user id (setgroups/setgid/setuid, so it cannot regain root); HOME, USER and LOGNAME name that user
// and XDG_RUNTIME_DIR is the user's own or absent. False when the process may not switch to that user.
bool launchProcess(const std::string& path, const std::vector<std::string>& arguments, bool waitForExit,
                   int& exitStatus, bool activate, const zov::platform::UserAccount& runAs,
                   Logger* logger = nullptr);

}  // namespace qubo
