/*
 * Runs a peer as a child process whose standard input and output are pipes, and reads its output
 * one line at a time against a deadline. The child is reaped in `wait`, or killed and reaped in
 * the destructor. The parent keeps only the write end of the child's input and the read end of its
 * output, and `buffered_` holds bytes read beyond the last line returned.
 */
#include "ipc/tests/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/child_process.h"

namespace zov::testing {

PeerProcess::PeerProcess(const std::vector<std::string>& argv, std::optional<zov::platform::UserAccount> runAs) {
  int in[2];
  int out[2];
  // On a pipe failure no child is spawned and `pid_` stays -1, so `started()` is false.
  if (::pipe2(in, O_CLOEXEC) != 0) return;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  zov::platform::ChildSpec spec;
  spec.path = argv.front();
  spec.argv = argv;
  spec.runAs = std::move(runAs);
  spec.stdinFd = in[0];
  spec.stdoutFd = out[1];
  int error = 0;
  pid_ = zov::platform::spawnChild(spec, error);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
}

PeerProcess::~PeerProcess() {
  closeInput();
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::optional<std::string> PeerProcess::readLine(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (output_ < 0 || left.count() <= 0) return std::nullopt;
    pollfd ready{output_, POLLIN, 0};
    // A timeout or interrupted poll loops back, where the time left is recomputed and ends the
    // call once it reaches zero.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    // End-of-file or an error closes the output for good; an unterminated last line is returned
    // once, then later calls return nullopt.
    if (n <= 0) {
      ::close(output_);
      output_ = -1;
      if (buffered_.empty()) return std::nullopt;
      std::string line = std::move(buffered_);
      buffered_.clear();
      return line;
    }
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

std::vector<std::string> PeerProcess::remainingLines(std::chrono::seconds timeout) {
  std::vector<std::string> lines;
  while (auto line = readLine(timeout)) lines.push_back(*line);
  return lines;
}

void PeerProcess::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

int PeerProcess::wait(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      // For example, a peer ended by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

std::string uniqueChannelName(const std::string& label) {
  static std::atomic<int> counter{0};
  // The pid plus a counter keep names apart across concurrent test processes and across calls, for
  // example zov-x-4242-0 then zov-x-4242-1.
  return "zov-" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

void removeFifos(const std::string& name) {
  ::unlink(("/tmp/" + name + "_IN").c_str());
  ::unlink(("/tmp/" + name + "_OUT").c_str());
}

}  // namespace zov::testing
