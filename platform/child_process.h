#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/console_user.h"

namespace zov::platform {

// Starting programs without a shell. The child gets `argv` as its whole argument vector (argv[0]
// included), the parent's environment (changed as below for `runAs`), default signal dispositions
// and an empty signal mask.
//
// `runAs`: the child switches to that user (supplementary groups, group id, user id, in this order,
// so it cannot regain root) before exec; HOME, USER and LOGNAME name the user and XDG_RUNTIME_DIR is
// the user's own or absent. Without `runAs`, or when it is the current non-root user, ids stay.
//
// posix_spawn cannot change ids, so a child with `runAs` and a detached child are made with fork and
// execve; between the two the child calls only async-signal-safe functions, on data prepared before
// the fork. Thread-safe.
struct ChildSpec {
  std::string path;
  std::vector<std::string> argv;
  std::optional<UserAccount> runAs;
  // Descriptors the child gets as standard input, output and error; -1 keeps the parent's.
  int stdinFd = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
  // The child's standard input reads from /dev/null (instead of `stdinFd`).
  bool nullStdin = false;
};

// Starts the child; its pid, or -1 with the reason in `error` (errno of the failed step, also of a
// failed exec).
pid_t spawnChild(const ChildSpec& spec, int& error);

// Waits for `pid` (EINTR is retried). `status` = the exit status, or the signal number when a signal
// ended it. False when waitpid fails.
bool waitForChild(pid_t pid, int& status);

// Starts the child through an intermediate process that exits at once, so that the program is handed
// to init and never becomes our zombie. With `newSession` it also leads a new session (setsid), free
// of our terminal. True when exec succeeded; else false with errno in `error`.
bool spawnDetached(const ChildSpec& spec, bool newSession, int& error);

// Runs the child with its standard output and error read into `output` and `errors` (each kept to
// its first `limit` bytes, the rest read and dropped) and waits for it. False when it cannot start;
// `status` as for `waitForChild`.
bool runAndCapture(const ChildSpec& spec, std::string& output, std::string& errors, int& status, int& error,
                   size_t limit = 1 << 20);

}  // namespace zov::platform
