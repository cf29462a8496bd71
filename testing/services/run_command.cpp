/*
 * Runs a child process with posix_spawnp, feeding its standard input and collecting its standard
 * output and error through one pipe. runCommand makes two close-on-exec pipes and maps their ends
 * onto descriptors 0, 1 and 2 in the child through spawn file actions. It closes the child's ends
 * in this process, then polls both pipes until the output reaches end of file or the deadline
 * passes. On timeout it kills the child, and it reaps the child in every case. runCommandOrThrow
 * wraps it for callers that treat any nonzero exit as fatal.
 */
#include "testing/services/run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/unique_fd.h"

extern char** environ;

namespace zov::testing {
namespace {

using platform::UniqueFd;

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
  // O_CLOEXEC keeps these descriptors out of programs spawned concurrently by other threads; the
  // dup2 file actions give the child copies without the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return true;
}

std::string describe(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& arg : argv) {
    if (!text.empty()) text += ' ';
    text += arg;
  }
  return text;
}

}  // namespace

int spawnProgram(const std::vector<std::string>& argv, const posix_spawn_file_actions_t& actions,
                 pid_t* pid) {
  if (argv.empty()) return EINVAL;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t signals;
  sigemptyset(&signals);
  // The mask is installed while the set is still empty, and only then are the four signals added
  // for setsigdefault. The child therefore starts with nothing blocked and with those signals at
  // default even if this process ignores them.
  posix_spawnattr_setsigmask(&attr, &signals);
  for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, signal);
  posix_spawnattr_setsigdefault(&attr, &signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  // const_cast is needed because the spawn interface takes char*; the pointers refer into argv's
  // strings, which outlive the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int error = ::posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  return error;
}

CommandResult runCommand(const std::vector<std::string>& argv, std::string_view input,
                         std::chrono::seconds timeout) {
  CommandResult result;
  if (argv.empty()) {
    result.output = "empty command";
    return result;
  }
  UniqueFd inRead, inWrite, outRead, outWrite;
  if (!makePipe(inRead, inWrite) || !makePipe(outRead, outWrite)) {
    result.output = std::string("pipe: ") + std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDERR_FILENO);
  pid_t pid = -1;
  const int spawnError = spawnProgram(argv, actions, &pid);
  posix_spawn_file_actions_destroy(&actions);
  // This process's copies of the child's ends must be closed: an open writer here would keep the
  // output pipe from ever reporting end of file.
  inRead.reset();
  outWrite.reset();
  if (spawnError != 0) {
    result.output = "cannot start " + argv[0] + ": " + std::strerror(spawnError);
    return result;
  }

  // With no input, closing the write end at once gives the child end of file on its standard
  // input.
  if (input.empty()) inWrite.reset();
  // Non-blocking, so a write into a full pipe returns EAGAIN instead of stalling while the child
  // waits for its output to be read.
  if (inWrite) ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
  size_t written = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool timedOut = false;
  char buffer[4096];
  while (outRead) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    // poll ignores a negative descriptor, so once input is finished only the output is watched.
    pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {inWrite ? inWrite.get() : -1, POLLOUT, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
      const ssize_t n = ::write(inWrite.get(), input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A write error other than EAGAIN or EINTR means the child stopped reading, so the rest of
      // the input is abandoned.
      if (n < 0 && errno != EAGAIN && errno != EINTR) inWrite.reset();
      if (written == input.size()) inWrite.reset();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(outRead.get(), buffer, sizeof buffer);
      if (n > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        outRead.reset();
      }
    }
  }
  // The child is killed only on timeout; the waitpid that follows reaps it in either case,
  // retrying on EINTR.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    result.output += "\n[killed after " + std::to_string(timeout.count()) + " s]";
    result.exitCode = -1;
  } else {
    // A child ended by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return result;
}

std::string runCommandOrThrow(const std::vector<std::string>& argv, std::string_view input,
                              std::chrono::seconds timeout) {
  CommandResult result = runCommand(argv, input, timeout);
  if (result.exitCode != 0) {
    throw std::runtime_error("command failed (" + std::to_string(result.exitCode) + "): " + describe(argv) +
                             "\n" + result.output);
  }
  return std::move(result.output);
}

}  // namespace zov::testing
