/*
 * Builds and runs the command that starts the installer again as root. chooseElevationHelper picks
 * pkexec or sudo from the setting and the session. elevationCommand wraps the executable in the
 * helper and /usr/bin/env with the chosen variables, and launchablePath gives a path env will not
 * misread. runElevated spawns the command, relays its standard error through a pipe while an
 * ErrorRelay watches for the sentinel line, and waits for the child by pid.
 */
#include "platform/privilege_elevation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"
#include "platform/settings.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace zov::platform {

namespace {

// Absolute paths, so neither the helper nor env is looked up through PATH.
constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kSudo = "/usr/bin/sudo";
constexpr const char* kEnv = "/usr/bin/env";
constexpr const char* kPassedVariables[] = {
    "DISPLAY",     "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "LANG",     "LANGUAGE",  "http_proxy",
    "https_proxy", "no_proxy",   "HTTP_PROXY",      "HTTPS_PROXY",     "NO_PROXY", "ZOV_CONFIG"};
// Each poll waits at most this long for output before waitpid is tried again with WNOHANG.
constexpr int kPollPeriodMs = 100;

// An empty value counts as absent, so a set but empty DISPLAY neither picks pkexec nor is passed
// on.
bool present(const char* value) { return value != nullptr && value[0] != '\0'; }

// The LC_* variables of this process, in environment order.
std::vector<std::string> localeVariableNames() {
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // Only the name before the first '=' is kept; its value is read again later through `lookup`,
    // so a caller-supplied lookup decides it.
    if (equals != nullptr && std::strncmp(*entry, "LC_", 3) == 0) names.emplace_back(*entry, static_cast<size_t>(equals - *entry));
  }
  return names;
}

// Retries after short writes and EINTR; false on any other error or a zero-byte write.
bool writeAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Passes standard error on and watches its lines for the sentinel.
class ErrorRelay {
 public:
  explicit ErrorRelay(const std::string& sentinel) : sentinel_(sentinel) {}

  // Reads what is there; false at the end of the stream.
  bool pump(int fd) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // The read end is non-blocking, so EAGAIN only means the pipe is drained for now and the
      // stream stays open; any other error ends it.
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      writeAll(STDERR_FILENO, buffer, static_cast<size_t>(n));
      scan(buffer, static_cast<size_t>(n));
    }
  }

  // The last line may have no newline, so a pending line equal to the sentinel counts too.
  bool sentinelSeen() const { return seen_ || line_ == sentinel_; }

 private:
  void scan(const char* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      if (data[i] != '\n') {
        // At most one character past the sentinel's length is kept, enough to tell a longer line
        // from a match. With the 21-character sentinel, a 50-character line keeps 22 and can never
        // equal it.
        if (line_.size() <= sentinel_.size()) line_ += data[i];
        continue;
      }
      // The whole line must equal the sentinel; the sentinel inside longer text does not count.
      if (line_ == sentinel_) seen_ = true;
      line_.clear();
    }
  }

  std::string sentinel_;
  std::string line_;
  bool seen_ = false;
};

}  // namespace

ElevationHelper chooseElevationHelper() {
  const std::string choice = setting("elevation", "auto");
  if (choice == "pkexec") return ElevationHelper::kPkexec;
  if (choice == "sudo") return ElevationHelper::kSudo;
  const bool graphical = present(std::getenv("DISPLAY")) || present(std::getenv("WAYLAND_DISPLAY"));
  return graphical && ::access(kPkexec, X_OK) == 0 ? ElevationHelper::kPkexec : ElevationHelper::kSudo;
}

std::vector<std::string> elevationCommand(ElevationHelper helper, const std::string& executable,
                                          const std::vector<std::string>& arguments,
                                          const std::function<const char*(const char*)>& lookup) {
  auto value = [&](const char* name) { return lookup ? lookup(name) : std::getenv(name); };
  std::vector<std::string> command;
  if (helper == ElevationHelper::kPkexec) {
    command = {kPkexec};
  } else {
    command = {kSudo};
    // -n makes sudo fail instead of prompting when no terminal could answer, and "--" keeps
    // /usr/bin/env from being read as a sudo option.
    if (::isatty(STDIN_FILENO) == 0) command.push_back("-n");
    command.push_back("--");
  }
  command.push_back(kEnv);
  // Fixed names come first in table order, then the LC_* names in environment order, which fixes
  // the order of the NAME=value arguments.
  std::vector<std::string> names(std::begin(kPassedVariables), std::end(kPassedVariables));
  for (const std::string& name : localeVariableNames()) names.push_back(name);
  for (const std::string& name : names) {
    const char* text = value(name.c_str());
    if (present(text)) command.push_back(name + "=" + text);
  }
  command.push_back(executable);
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

std::string launchablePath(const std::string& executable, pid_t runningPid) {
  if (executable.find('=') == std::string::npos) return executable;
  const std::string running = "/proc/" + std::to_string(runningPid) + "/exe";
  struct stat named {};
  struct stat live {};
  // Matching device and inode proves the named file and this process's running image are one file;
  // a failing stat on either gives "".
  if (::stat(executable.c_str(), &named) != 0 || ::stat(running.c_str(), &live) != 0) return "";
  if (named.st_dev != live.st_dev || named.st_ino != live.st_ino) return "";
  return running;
}

ElevatedRun runElevated(const std::vector<std::string>& command, const std::string& sentinel) {
  ElevatedRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.spawnError = errno;
    return run;
  }
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

  ChildSpec spec;
  spec.path = command.front();
  spec.argv = command;
  spec.stderrFd = writeEnd.get();
  const pid_t pid = spawnChild(spec, run.spawnError);
  // The parent's write end is closed right after spawning, so the read end reaches end of stream
  // once the child and everything it started have closed theirs.
  writeEnd.reset();
  if (pid < 0) return run;
  run.started = true;

  ErrorRelay relay(sentinel);
  bool streamOpen = true;
  int status = 0;
  for (;;) {
    if (streamOpen) {
      struct pollfd poller = {readEnd.get(), POLLIN, 0};
      if (::poll(&poller, 1, kPollPeriodMs) > 0) streamOpen = relay.pump(readEnd.get());
    }
    // While the stream is open, waitpid only checks between reads; once it has ended, waitpid
    // blocks until the child exits.
    const pid_t ended = ::waitpid(pid, &status, streamOpen ? WNOHANG : 0);
    if (ended == pid) break;
    // EINTR repeats the loop; any other wait failure returns with `waited` still false.
    if (ended < 0 && errno != EINTR) {
      run.waitError = errno;
      return run;
    }
  }
  // The helper has ended: take what it left in the pipe, but never wait for programs it started
  // that still hold the pipe open.
  if (streamOpen) relay.pump(readEnd.get());
  run.waited = true;
  run.sentinelSeen = relay.sentinelSeen();
  // A child killed by SIGTERM (15) reports 143 here and 15 in endSignal.
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.endSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return run;
}

}  // namespace zov::platform
