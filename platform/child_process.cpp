/*
 * Starts external programs. spawnChild builds argv and environment in prepare, then uses
 * posix_spawn when no user switch is needed and fork plus execPrepared when one is; on that path a
 * close-on-exec pipe carries the child's errno back to the parent. waitForChild reaps a child,
 * spawnDetached forks twice so the program is not our child, and runAndCapture routes stdout and
 * stderr into pipes and reads both until they close before reaping. The argv pointers borrow the
 * strings in spec, so spec must live until the spawn call returns.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/unique_fd.h"

extern char** environ;

namespace zov::platform {
namespace {

// Everything the child needs, made before the fork so that the child only copies pointers around.
struct PreparedChild {
  // Owns the environment strings; argv instead points into the ChildSpec's own strings.
  std::vector<std::string> envStorage;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<gid_t> groups;
  bool switchIds = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Matches only the whole name followed by '=': "HOME" matches "HOME=/x" but not "HOMEDIR=/x".
bool hasName(const char* entry, const char* name) {
  const size_t length = std::strlen(name);
  return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

bool prepare(const ChildSpec& spec, PreparedChild& prepared, int& error) {
  for (const std::string& argument : spec.argv) prepared.argv.push_back(const_cast<char*>(argument.c_str()));
  prepared.argv.push_back(nullptr);

  // Ids are switched unless the target uid is already the effective one and is not root; running
  // as root with runAs uid 0 still switches, so the group list is set to that user's groups.
  const bool otherUser = spec.runAs && !(spec.runAs->uid == ::geteuid() && ::geteuid() != 0);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // With runAs, these variables are dropped from the inherited environment and rebuilt for the
    // target user below.
    if (spec.runAs && (hasName(*entry, "HOME") || hasName(*entry, "USER") || hasName(*entry, "LOGNAME") ||
                       hasName(*entry, "XDG_RUNTIME_DIR"))) {
      continue;
    }
    prepared.envStorage.emplace_back(*entry);
  }
  if (spec.runAs) {
    const UserAccount& user = *spec.runAs;
    prepared.envStorage.push_back("HOME=" + user.home);
    prepared.envStorage.push_back("USER=" + user.name);
    prepared.envStorage.push_back("LOGNAME=" + user.name);
    const std::string runtime = "/run/user/" + std::to_string(user.uid);
    struct stat info {};
    // lstat rejects a symbolic link; the runtime folder is passed on only if it is a real
    // directory owned by the target user.
    if (::lstat(runtime.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == user.uid) {
      prepared.envStorage.push_back("XDG_RUNTIME_DIR=" + runtime);
    }
  }
  // Pointers are taken only after envStorage has stopped growing, since a reallocation would move
  // the strings they point into.
  for (std::string& entry : prepared.envStorage) prepared.envp.push_back(entry.data());
  prepared.envp.push_back(nullptr);

  if (otherUser) {
    prepared.switchIds = true;
    prepared.uid = spec.runAs->uid;
    prepared.gid = spec.runAs->gid;
    // Starts with room for 32 groups. On failure found holds the size needed, so the next try uses
    // it or, if it is no larger, doubles the buffer: 32 becomes 64.
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
      prepared.groups.resize(static_cast<size_t>(count));
      int found = count;
      if (::getgrouplist(spec.runAs->name.c_str(), prepared.gid, prepared.groups.data(), &found) >= 0) {
        prepared.groups.resize(static_cast<size_t>(found));
        break;
      }
      count = found > count ? found : count * 2;
    }
    // An empty result falls back to the primary group alone.
    if (prepared.groups.empty()) prepared.groups.push_back(prepared.gid);
  }
  // Checked after building, so an invalid spec still returns false with EINVAL and no process is
  // started.
  if (spec.path.empty() || spec.argv.empty()) {
    error = EINVAL;
    return false;
  }
  return true;
}

// _exit skips atexit handlers and stdio flushing, which belong to the parent's copy of the
// process.
void reportAndExit(int errorFd, int value) {
  ssize_t ignored = ::write(errorFd, &value, sizeof value);
  (void)ignored;
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void execPrepared(const ChildSpec& spec, const PreparedChild& prepared, int errorFd) {
  // A forked child inherits the parent's signal mask and handlers, and exec keeps the mask and
  // ignored signals, so both are reset before the program starts.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &byDefault, nullptr);
  }
  // The /dev/null descriptor is kept when it already landed on 0 because stdin was closed.
  if (spec.nullStdin) {
    const int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || ::dup2(fd, 0) < 0) reportAndExit(errorFd, errno);
    if (fd != 0) ::close(fd);
  } else if (spec.stdinFd >= 0 && ::dup2(spec.stdinFd, 0) < 0) {
    reportAndExit(errorFd, errno);
  }
  if (spec.stdoutFd >= 0 && ::dup2(spec.stdoutFd, 1) < 0) reportAndExit(errorFd, errno);
  if (spec.stderrFd >= 0 && ::dup2(spec.stderrFd, 2) < 0) reportAndExit(errorFd, errno);
  // Groups and gid are set while the process still has the rights to do so; after setuid to
  // another user they could no longer be changed.
  if (prepared.switchIds) {
    if (::setgroups(prepared.groups.size(), prepared.groups.data()) != 0) reportAndExit(errorFd, errno);
    if (::setgid(prepared.gid) != 0) reportAndExit(errorFd, errno);
    if (::setuid(prepared.uid) != 0) reportAndExit(errorFd, errno);
    // Checks that both real and effective uid really became the target before running the program.
    if (::getuid() != prepared.uid || ::geteuid() != prepared.uid) reportAndExit(errorFd, EPERM);
  }
  // Descriptors the parent opened without O_CLOEXEC stay ours.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  ::execve(spec.path.c_str(), prepared.argv.data(), prepared.envp.data());
  // Reached only when execve failed; the parent reads this errno from the pipe.
  reportAndExit(errorFd, errno);
  ::_exit(127);
}

// Both ends are close-on-exec, so a child's copies vanish as soon as exec succeeds.
bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd, int& error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  readEnd.reset(ends[0]);
  writeEnd.reset(ends[1]);
  return true;
}

// Reads the errno that a failed child writes into the error pipe; 0 when the pipe closed empty.
int readChildError(int fd) {
  int value = 0;
  size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::read(fd, reinterpret_cast<char*>(&value) + got, sizeof value - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // A partial read counts as no error. A full read of 0 is turned into ECHILD, so a failed child
  // never looks like success.
  return got == sizeof value ? (value != 0 ? value : ECHILD) : 0;
}

// No error pipe is needed here: posix_spawn hands its failure back as its return value, not
// through errno.
pid_t spawnWithPosixSpawn(const ChildSpec& spec, const PreparedChild& prepared, int& error) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  // Mirrors the stdin, stdout and stderr redirections of execPrepared.
  if (spec.nullStdin) {
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  } else if (spec.stdinFd >= 0) {
    ::posix_spawn_file_actions_adddup2(&actions, spec.stdinFd, 0);
  }
  if (spec.stdoutFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, spec.stdoutFd, 1);
  if (spec.stderrFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, spec.stderrFd, 2);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // Empties the mask and resets every signal to its default action, as the fork path does by hand.
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, spec.path.c_str(), &actions, &attributes, prepared.argv.data(),
                               prepared.envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    error = rc;
    return -1;
  }
  return pid;
}

pid_t spawnWithFork(const ChildSpec& spec, const PreparedChild& prepared, int& error) {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (!makePipe(readEnd, writeEnd, error)) return -1;
  // The child never returns from execPrepared; it either runs the program or exits with 127.
  const pid_t pid = ::fork();
  if (pid == 0) execPrepared(spec, prepared, writeEnd.get());
  if (pid < 0) {
    error = errno;
    return -1;
  }
  // The parent's write end must be closed first, or the read below would never see end-of-file
  // after a successful exec.
  writeEnd.reset();
  const int childError = readChildError(readEnd.get());
  // The child has already exited with 127, so it is reaped here to avoid leaving a zombie.
  if (childError != 0) {
    int ignored = 0;
    waitForChild(pid, ignored);
    error = childError;
    return -1;
  }
  return pid;
}

}  // namespace

pid_t spawnChild(const ChildSpec& spec, int& error) {
  PreparedChild prepared;
  if (!prepare(spec, prepared, error)) return -1;
  // Only the fork path can set groups and ids in the child, so posix_spawn serves every other
  // case.
  return prepared.switchIds ? spawnWithFork(spec, prepared, error)
                            : spawnWithPosixSpawn(spec, prepared, error);
}

// Retries when a signal interrupts the wait; any other waitpid result returns false with status
// untouched.
bool waitForChild(pid_t pid, int& status) {
  int raw = 0;
  for (;;) {
    const pid_t rc = ::waitpid(pid, &raw, 0);
    if (rc == pid) break;
    if (rc < 0 && errno == EINTR) continue;
    return false;
  }
  // status holds the exit code for a normal exit, the signal number for a killed child, and the
  // raw wait value otherwise.
  if (WIFEXITED(raw)) {
    status = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status = WTERMSIG(raw);
  } else {
    status = raw;
  }
  return true;
}

bool spawnDetached(const ChildSpec& spec, bool newSession, int& error) {
  PreparedChild prepared;
  if (!prepare(spec, prepared, error)) return false;
  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (!makePipe(readEnd, writeEnd, error)) return false;
  // Two forks: the intermediate child exits at once, so the program is left to init's reaping and
  // never becomes our zombie.
  const pid_t intermediate = ::fork();
  if (intermediate == 0) {
    // setsid in the intermediate process puts the program, forked after it, into the new session
    // without making it the session leader.
    if (newSession && ::setsid() < 0) reportAndExit(writeEnd.get(), errno);
    const pid_t program = ::fork();
    if (program == 0) execPrepared(spec, prepared, writeEnd.get());
    if (program < 0) reportAndExit(writeEnd.get(), errno);
    ::_exit(0);
  }
  if (intermediate < 0) {
    error = errno;
    return false;
  }
  // After this, only the intermediate process and the program hold write ends of the pipe.
  writeEnd.reset();
  int ignored = 0;
  // Reaps the intermediate process, which exits right after the second fork.
  waitForChild(intermediate, ignored);
  // The pipe closes when the program's exec succeeds (close-on-exec) or carries the errno of the
  // step that failed.
  const int childError = readChildError(readEnd.get());
  if (childError != 0) {
    error = childError;
    return false;
  }
  return true;
}

bool runAndCapture(const ChildSpec& spec, std::string& output, std::string& errors, int& status, int& error,
                   size_t limit) {
  UniqueFd outRead;
  UniqueFd outWrite;
  UniqueFd errRead;
  UniqueFd errWrite;
  if (!makePipe(outRead, outWrite, error) || !makePipe(errRead, errWrite, error)) return false;

  // A copy, so the caller's spec keeps its own stdout and stderr settings.
  ChildSpec captured = spec;
  captured.stdoutFd = outWrite.get();
  captured.stderrFd = errWrite.get();
  const pid_t pid = spawnChild(captured, error);
  // The parent's write ends are closed right after spawning, so the reads below reach end-of-file
  // once the child and its descendants have closed theirs.
  outWrite.reset();
  errWrite.reset();
  if (pid < 0) return false;

  output.clear();
  errors.clear();
  // Both pipes are polled together, so a child filling one pipe while we wait on the other cannot
  // stall.
  struct pollfd fds[2] = {{outRead.get(), POLLIN, 0}, {errRead.get(), POLLIN, 0}};
  std::string* sinks[2] = {&output, &errors};
  int open = 2;
  char buffer[16384];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A closed pipe has fd -1, which poll ignores, and reading skips it.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // End-of-file or a read error retires that pipe; the loop ends when both are retired.
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::string& sink = *sinks[i];
      // Past the limit data is still read and discarded, so the child never blocks on a full pipe:
      // with limit 10, 8 bytes held and 5 read, only 2 are appended.
      if (sink.size() < limit) sink.append(buffer, std::min(static_cast<size_t>(n), limit - sink.size()));
    }
  }
  // Reaps the child only after both pipes closed or poll failed.
  if (!waitForChild(pid, status)) {
    error = errno;
    return false;
  }
  return true;
}

}  // namespace zov::platform
