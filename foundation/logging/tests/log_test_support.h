#pragma once

// Helpers for the logging tests: reading log files back, and test programs that run themselves again
// as real child processes (a second writer, a racer, a process killed while holding the lock).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace zov::testing {

inline std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A line without its time and with its thread id column replaced by "TID", for comparing columns.
inline std::string columnsOf(const std::string& line) {
  constexpr size_t kTime = 21;
  if (line.size() < kTime) return "<short line: " + line + ">";
  std::vector<std::string> parts;
  std::string rest = line.substr(kTime);
  for (size_t at = 0;;) {
    const size_t next = rest.find(" | ", at + 1);
    parts.push_back(rest.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) break;
    at = next;
  }
  if (parts.size() >= 9) parts[7] = " | TID";
  std::string out;
  for (const auto& part : parts) out += part;
  return out;
}

using ChildMain = int (*)(const std::vector<std::string>& args);

inline std::vector<std::string> ownCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// Put one of these at the end of a test file: when the program was started by spawnSelf, it runs the
// named role instead of the tests and exits with the role's result.
class ChildRoles {
 public:
  ChildRoles(std::initializer_list<std::pair<const char*, ChildMain>> roles) {
    const std::vector<std::string> args = ownCommandLine();
    static const std::string kFlag = "--zov-child=";
    if (args.size() < 2 || args[1].compare(0, kFlag.size(), kFlag) != 0) return;
    const std::string role = args[1].substr(kFlag.size());
    for (const auto& [name, main] : roles) {
      if (role == name) ::_exit(main(std::vector<std::string>(args.begin() + 2, args.end())));
    }
    // Another file of the same test program may know the role.
  }
};

inline std::string ownExecutable() {
  char path[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Starts this program again in `role`; as the account `user` (through setpriv) when given. With
// `inheritFd` >= 0 the child gets that descriptor as its descriptor 3. The child's pid, or -1.
inline pid_t spawnSelf(const std::string& role, const std::vector<std::string>& args,
                       const char* user = nullptr, int inheritFd = -1) {
  std::vector<std::string> argv;
  if (user != nullptr) {
    argv = {"/usr/bin/setpriv", std::string("--reuid=") + user, std::string("--regid=") + user,
            "--init-groups", "--"};
  }
  argv.push_back(ownExecutable());
  argv.push_back("--zov-child=" + role);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (inheritFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, inheritFd, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// The child's exit status (128 + signal when killed); -1 when it outlived `limit` (it is killed then).
inline int waitChild(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Kills and reaps a child when the test leaves early (a failed assertion), so no orphan outlives it.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    return waitChild(std::exchange(pid_, -1), limit);
  }

 private:
  pid_t pid_;
};

}  // namespace zov::testing
