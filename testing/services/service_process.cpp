#include "testing/services/service_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "testing/services/loopback_port.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

constexpr std::chrono::seconds kStopGrace{8};

}  // namespace

ServiceProcess::ServiceProcess(std::vector<std::string> argv, std::string outputPath,
                               std::chrono::seconds lifetime)
    : argv_(std::move(argv)), outputPath_(std::move(outputPath)) {
  if (argv_.empty()) throw std::runtime_error("ServiceProcess: empty command");
  // `timeout` puts itself in a new process group and forwards SIGTERM to the program; --kill-after
  // turns an ignored SIGTERM into SIGKILL.
  std::vector<std::string> command = {"timeout", "--kill-after=5", std::to_string(lifetime.count()) + "s"};
  command.insert(command.end(), argv_.begin(), argv_.end());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int error = spawnProgram(command, actions, &pid_);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv_[0] + ": " + std::strerror(error));
  }
}

ServiceProcess::~ServiceProcess() { stop(); }

bool ServiceProcess::running() {
  if (pid_ < 0 || exited_) return false;
  // WNOWAIT leaves the leader a zombie, so its pid (and group id) cannot be reused before stop().
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
      info.si_pid == pid_) {
    exited_ = true;
  }
  return !exited_;
}

void ServiceProcess::stop() {
  if (pid_ < 0) return;
  if (running()) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Whatever is left of the group (workers of a master that died) goes now; the unreaped leader keeps
  // the group id ours until the waitpid below.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  exited_ = false;
}

bool ServiceProcess::waitUntilListening(std::initializer_list<int> ports, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    bool all = true;
    for (int port : ports) {
      if (!isPortHeldByProcessGroup(port, pid_)) {
        all = false;
        break;
      }
    }
    if (all) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string ServiceProcess::output() const { return readFile(outputPath_); }

}  // namespace zov::testing
