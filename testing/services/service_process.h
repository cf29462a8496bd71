#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace zov::testing {

// How long a test service may live at most. A test that crashes before it stops its services leaves
// them running only until then.
inline constexpr std::chrono::seconds kDefaultServiceLifetime{900};

// One long-running program started for a test (a server, a proxy). It runs in a process group of its
// own under coreutils `timeout`, so it dies after `lifetime` even when the test never stops it;
// standard input is /dev/null, standard output and standard error go to `outputPath`.
// The destructor stops it: SIGTERM to the group leader, then after a grace period SIGKILL to the whole
// group; every member is reaped. Owned and used by one thread; throws std::runtime_error when the
// program cannot be started.
class ServiceProcess {
 public:
  ServiceProcess(std::vector<std::string> argv, std::string outputPath,
                 std::chrono::seconds lifetime = kDefaultServiceLifetime);
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess();

  // The group leader's pid, which is also the process group id; -1 once stopped.
  pid_t pid() const { return pid_; }
  // True while the program has not exited.
  bool running();
  // Stops the program (see above); does nothing when it has already been stopped.
  void stop();

  // Waits until every port in `ports` is listening on 127.0.0.1 in a socket held by this process
  // group. False when the program exits first or `timeout` passes.
  bool waitUntilListening(std::initializer_list<int> ports, std::chrono::milliseconds timeout);

  // What the program wrote so far.
  std::string output() const;
  const std::string& outputPath() const { return outputPath_; }
  const std::vector<std::string>& argv() const { return argv_; }

 private:
  std::vector<std::string> argv_;
  std::string outputPath_;
  pid_t pid_ = -1;
  bool exited_ = false;  // the leader has exited but is not reaped yet
};

}  // namespace zov::testing
