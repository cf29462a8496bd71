#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/unique_fd.h"
#include "testing/temp_dir.h"

namespace zov::testing {

// One running zov_lock_tool, driven line by line through its standard input and output.
class LockToolProcess {
 public:
  // Runs as `runAs` when given (the caller being root).
  explicit LockToolProcess(const std::vector<std::string>& arguments,
                           const platform::UserAccount* runAs = nullptr) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    platform::UniqueFd inRead(in[0]);
    input_.reset(in[1]);
    output_.reset(out[0]);
    platform::UniqueFd outWrite(out[1]);
    platform::ChildSpec spec;
    spec.path = ZOV_LOCK_TOOL;
    spec.argv = {spec.path};
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    spec.stdinFd = inRead.get();
    spec.stdoutFd = outWrite.get();
    if (runAs != nullptr) spec.runAs = *runAs;
    int error = 0;
    pid_ = platform::spawnChild(spec, error);
    EXPECT_GT(pid_, 0) << "cannot start the lock tool: " << error;
  }
  LockToolProcess(const LockToolProcess&) = delete;
  LockToolProcess& operator=(const LockToolProcess&) = delete;
  ~LockToolProcess() {
    if (pid_ > 0) kill();
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(input_.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // The next answer line; empty after 30 s without one (the test then fails on the answer).
  std::string readLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      const size_t newline = buffer_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      struct pollfd fd = {output_.get(), POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(output_.get(), chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string ask(const std::string& command) {
    send(command);
    return readLine();
  }

  // Ends it by SIGKILL, so that nothing of its own runs on the way out.
  void kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    platform::waitForChild(pid_, status);
    pid_ = -1;
  }

  // Closes its input and waits for its normal end; the exit status.
  int finish() {
    input_.reset();
    int status = -1;
    platform::waitForChild(pid_, status);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd input_;
  platform::UniqueFd output_;
  std::string buffer_;
};

// The shared counters of zov_lock_tool's "race": an arrival counter, then one success counter per key.
class RaceCounters {
 public:
  RaceCounters(std::string path, int keys) : path_(std::move(path)), size_(sizeof(int) * (keys + 1)) {
    platform::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd || ::ftruncate(fd.get(), static_cast<off_t>(size_)) != 0) {
      ADD_FAILURE() << "cannot make " << path_;
      return;
    }
    void* map = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) {
      ADD_FAILURE() << "cannot map " << path_;
      return;
    }
    counters_ = static_cast<std::atomic<int>*>(map);
  }
  RaceCounters(const RaceCounters&) = delete;
  RaceCounters& operator=(const RaceCounters&) = delete;
  ~RaceCounters() {
    if (counters_ != nullptr) ::munmap(counters_, size_);
  }
  const std::string& path() const { return path_; }
  int successes(int key) const { return counters_ == nullptr ? -1 : counters_[key + 1].load(); }

 private:
  std::string path_;
  size_t size_;
  std::atomic<int>* counters_ = nullptr;
};

// The semaphore set of ftok(folder, id), or -1.
inline int findSet(const std::string& folder, uint32_t id) {
  const key_t key = ::ftok(folder.c_str(), static_cast<int>(id & 0xFF));
  return key == -1 ? -1 : ::semget(key, 0, 0);
}

// Removes the set of ftok(folder, id) if there is one (SimpleLock sets stay in the kernel).
inline void removeSet(const std::string& folder, uint32_t id) {
  const int semId = findSet(folder, id);
  if (semId >= 0) ::semctl(semId, 0, IPC_RMID);
}

// A private lock key folder (setting `lockKeyFolder`) for each test; the sets of the ids a test
// `use`s are removed before and after it. Before: the folder may have the inode of a removed folder
// whose lock sets another test left in the kernel, and so the same keys.
class LockKeysTest : public ::testing::Test {
 protected:
  uint32_t use(uint32_t id) {
    removeSet(keys_.path(), id);
    used_.push_back(id);
    return id;
  }
  void TearDown() override {
    for (uint32_t id : used_) removeSet(keys_.path(), id);
  }

  // 8 processes race for each of 100 fresh keys from `firstId` (see zov_lock_tool "race"); every key
  // must have had exactly one winner.
  void expectOneWinnerPerFreshKey(const std::string& kind, uint32_t firstId) {
    constexpr int kProcesses = 8;
    constexpr int kKeys = 100;
    for (int k = 0; k < kKeys; ++k) use(firstId + static_cast<uint32_t>(k));
    RaceCounters counters(keys_ / "race", kKeys);
    std::vector<std::unique_ptr<LockToolProcess>> racers;
    for (int i = 0; i < kProcesses; ++i) {
      racers.push_back(std::make_unique<LockToolProcess>(
          std::vector<std::string>{"race", kind, counters.path(), std::to_string(kProcesses),
                                   std::to_string(firstId), std::to_string(kKeys)}));
    }
    for (auto& racer : racers) ASSERT_EQ(racer->readLine(), "done");
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(counters.successes(k), 1) << "key " << k;
  }

  TempDir keys_{"zov-lock-keys"};
  ScopedSettings settings_{"lockKeyFolder = " + keys_.path() + "\n"};
  std::vector<uint32_t> used_;
};

}  // namespace zov::testing
