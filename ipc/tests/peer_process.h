#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/console_user.h"

namespace zov::testing {

// A test peer as a separate process, its standard input and output on pipes: the test reads its
// lines as they come and ends its "hold" step by closing its input. The destructor kills a peer that
// is still running.
class PeerProcess {
 public:
  PeerProcess(const std::vector<std::string>& argv,
              std::optional<zov::platform::UserAccount> runAs = std::nullopt);
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next line of output, or nullopt when the peer closed its output or `timeout` passed.
  std::optional<std::string> readLine(std::chrono::seconds timeout = std::chrono::seconds(30));
  // Every line until the peer closes its output.
  std::vector<std::string> remainingLines(std::chrono::seconds timeout = std::chrono::seconds(30));
  void closeInput();
  // The exit status (or 128 + signal), or -1 when it did not end within `timeout` (it is then killed).
  int wait(std::chrono::seconds timeout = std::chrono::seconds(30));

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// Unique channel names for a test process; the FIFOs made under them are removed by `removeFifos`.
std::string uniqueChannelName(const std::string& label);
void removeFifos(const std::string& name);

}  // namespace zov::testing
