#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zov::testing {

// The outcome of a finished command: its exit code (-1 when a signal ended it or it could not start)
// and everything it wrote to standard output and standard error, interleaved.
struct CommandResult {
  int exitCode = -1;
  std::string output;
};

// Runs `argv` (argv[0] looked up in PATH) with `input` on its standard input and waits for it, at
// most `timeout`; a command still running then is killed and reported with exit code -1. Never
// throws; a command that cannot be started gives exit code -1 and an explanation in `output`.
// Safe to call from several threads at once.
CommandResult runCommand(const std::vector<std::string>& argv, std::string_view input = {},
                         std::chrono::seconds timeout = std::chrono::seconds(60));

// Like runCommand, but throws std::runtime_error (naming the command and quoting its output) when the
// command does not exit with 0. For fixture set-up, where a failure ends the test.
std::string runCommandOrThrow(const std::vector<std::string>& argv, std::string_view input = {},
                              std::chrono::seconds timeout = std::chrono::seconds(60));

// posix_spawnp of `argv` with `actions`, the environment of this process, an empty signal mask and
// default dispositions for the signals a test runner may ignore. Returns 0 or the error number.
int spawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions, pid_t* pid);

}  // namespace zov::testing
