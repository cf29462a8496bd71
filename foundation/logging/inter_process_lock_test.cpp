#include "foundation/logging/inter_process_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/tests/log_test_support.h"
#include "testing/temp_dir.h"

namespace qubo {
namespace {

using zov::testing::ChildGuard;
using zov::testing::readFile;
using zov::testing::spawnSelf;
using zov::testing::TempDir;
using zov::testing::waitChild;
using zov::testing::writeFile;

constexpr int kProjectId = 11;
// Each round's slot: long enough for eight holders in turn, even in the sanitizer builds.
constexpr int64_t kRoundNs = 30000000;

int mutexValue(int semId) { return ::semctl(semId, 1, GETVAL); }
int userCount(int semId) { return ::semctl(semId, 0, GETVAL); }
bool setExists(const std::string& path) {
  const key_t key = ::ftok(path.c_str(), kProjectId);
  return key != -1 && ::semget(key, 0, 0) >= 0;
}

// --- Child roles (run in separate processes started by spawnSelf). ---

// Races in every round: all racers wait for the round's start time (a shared wall-clock instant, the
// last stretch busy-waited so they start within microseconds of each other), create the round's lock
// for the first time and, holding it, increment the round's counter file with a pause between read
// and write: a second holder would lose an increment. Then each gives the lock back and leaves.
int racerMain(const std::vector<std::string>& args) {
  const std::string folder = args.at(0);
  const int64_t firstStartNs = std::stoll(args.at(1));
  const int rounds = std::stoi(args.at(2));
  const int racer = std::stoi(args.at(3));
  for (int round = 0; round < rounds; ++round) {
    // Each round staggers the racers by another few microseconds, so that over the rounds one racer's
    // first look for the set falls anywhere within another's creation of it.
    const int64_t startNs = firstStartNs + round * kRoundNs + racer * (round % 16) * 700;
    timespec wake{static_cast<time_t>((startNs - 300000) / 1000000000),
                  static_cast<long>((startNs - 300000) % 1000000000)};
    ::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wake, nullptr);
    timespec now{};
    do {
      ::clock_gettime(CLOCK_REALTIME, &now);
    } while (now.tv_sec * 1000000000LL + now.tv_nsec < startNs);
    const std::string path = folder + "/race" + std::to_string(round) + ".log";
    const std::string counter = folder + "/counter" + std::to_string(round);
    InterProcessLock lock;
    if (!lock.create(path.c_str(), kProjectId)) return 2;
    if (!lock.lock()) return 3;
    const int value = std::stoi("0" + readFile(counter));
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    writeFile(counter, std::to_string(value + 1), 0644);
    if (!lock.unlock()) return 4;
    if (!lock.release()) return 5;
  }
  return 0;
}

// Takes the lock, says so with a file, and waits to be killed.
int holderMain(const std::vector<std::string>& args) {
  InterProcessLock lock;
  if (!lock.create(args.at(0).c_str(), kProjectId) || !lock.lock()) return 2;
  writeFile(args.at(1) + ".tmp", "held", 0644);
  std::filesystem::rename(args.at(1) + ".tmp", args.at(1));
  for (;;) ::pause();
}

// Takes and gives back the lock once.
int takerMain(const std::vector<std::string>& args) {
  InterProcessLock lock;
  if (!lock.create(args.at(0).c_str(), kProjectId) || !lock.lock()) return 2;
  return lock.unlock() && lock.release() ? 0 : 3;
}

// Joins an existing set and writes its mutex value to a file (0 = held, 1 = free); leaving waits until
// the mutex is free.
int probeMain(const std::vector<std::string>& args) {
  InterProcessLock lock;
  if (!lock.create(args.at(0).c_str(), kProjectId)) return 10;
  writeFile(args.at(1) + ".tmp", std::to_string(mutexValue(lock.semId())), 0644);
  std::filesystem::rename(args.at(1) + ".tmp", args.at(1));
  return lock.release() ? 0 : 11;
}

std::string waitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return readFile(path);
}

void publish(const std::string& path, const std::string& text) {
  writeFile(path + ".tmp", text, 0644);
  std::filesystem::rename(path + ".tmp", path);
}

// Joins the set, says so, leaves it when told to, says so, and then lives on until killed.
int leaverMain(const std::vector<std::string>& args) {
  InterProcessLock lock;
  if (!lock.create(args.at(0).c_str(), kProjectId)) return 2;
  publish(args.at(1) + "/joined", "joined");
  if (waitForFile(args.at(1) + "/leave") != "leave") return 3;
  lock.release();
  publish(args.at(1) + "/left", "left");
  for (;;) ::pause();
}

class InterProcessLockTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name) {
    const std::string path = dir_ / name;
    writeFile(path, "", 0644);
    return path;
  }
  TempDir dir_{"zov-lock"};
};

TEST_F(InterProcessLockTest, MissingFileCannotMakeALock) {
  InterProcessLock lock;
  EXPECT_FALSE(lock.create((dir_ / "absent").c_str(), kProjectId));
  EXPECT_EQ(lock.semId(), -1);
  EXPECT_FALSE(lock.lock());
  EXPECT_TRUE(lock.release());
}

TEST_F(InterProcessLockTest, CountsUsersAndTheLastOneRemovesTheSet) {
  const std::string path = file("users.log");
  InterProcessLock first;
  InterProcessLock second;
  ASSERT_TRUE(first.create(path.c_str(), kProjectId));
  ASSERT_TRUE(first.create(path.c_str(), kProjectId)) << "a held set is kept";
  ASSERT_TRUE(second.create(path.c_str(), kProjectId));
  EXPECT_EQ(first.semId(), second.semId());
  EXPECT_EQ(userCount(first.semId()), 2);
  EXPECT_EQ(mutexValue(first.semId()), 1);
  EXPECT_TRUE(first.release());
  EXPECT_TRUE(setExists(path));
  EXPECT_TRUE(second.release());
  EXPECT_FALSE(setExists(path));
}

TEST_F(InterProcessLockTest, SecondProcessDoesNotResetAHeldMutex) {
  const std::string path = file("held.log");
  InterProcessLock lock;
  ASSERT_TRUE(lock.create(path.c_str(), kProjectId));
  ASSERT_TRUE(lock.lock());
  ChildGuard whileHeld(spawnSelf("probe", {path, dir_ / "seen-held"}));
  EXPECT_EQ(waitForFile(dir_ / "seen-held"), "0") << "the other process saw the mutex free";
  ASSERT_TRUE(lock.unlock());
  EXPECT_EQ(whileHeld.wait(), 0);
  EXPECT_EQ(waitChild(spawnSelf("probe", {path, dir_ / "seen-free"})), 0);
  EXPECT_EQ(readFile(dir_ / "seen-free"), "1");
}

TEST_F(InterProcessLockTest, HolderKilledWithSignal9ReleasesTheMutex) {
  const std::string path = file("killed.log");
  const std::string flag = dir_ / "held-flag";
  ChildGuard holder(spawnSelf("holder", {path, flag}));
  ASSERT_GT(holder.pid(), 0);
  ASSERT_EQ(waitForFile(flag), "held");
  ::kill(holder.pid(), SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  EXPECT_EQ(waitChild(spawnSelf("taker", {path}), std::chrono::seconds(20)), 0);
  // The killed holder never unregistered: its unit keeps the set alive, as with any crashed writer.
  const key_t key = ::ftok(path.c_str(), kProjectId);
  const int id = ::semget(key, 0, 0);
  ASSERT_GE(id, 0);
  EXPECT_EQ(userCount(id), 1);
  ::semctl(id, 0, IPC_RMID);
}

// The last user to leave may not be allowed to remove the set (root made it for a file of root's).
// It must not keep the mutex it took to leave: every other writer would wait for it until it ends.
TEST_F(InterProcessLockTest, LastUserThatMayNotRemoveTheSetGivesTheMutexBack) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  if (::getpwnam("zovtest") == nullptr)
    GTEST_SKIP() << "needs the zovtest account (scripts/setup-test-env.sh)";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string path = file("roots.log");
  InterProcessLock mine;
  ASSERT_TRUE(mine.create(path.c_str(), kProjectId));
  const int semId = mine.semId();
  ChildGuard other(spawnSelf("leaver", {path, dir_.path()}, "zovtest"));
  ASSERT_EQ(waitForFile(dir_ / "joined"), "joined");
  ASSERT_TRUE(mine.release());
  ASSERT_EQ(userCount(semId), 1);
  publish(dir_ / "leave", "leave");
  ASSERT_EQ(waitForFile(dir_ / "left"), "left");
  EXPECT_EQ(userCount(semId), 0);
  EXPECT_EQ(mutexValue(semId), 1) << "the leaver still holds the mutex";
  ::semctl(semId, 0, IPC_RMID);
}

TEST_F(InterProcessLockTest, LockFindsTheSetAgainAfterItWasRemoved) {
  const std::string path = file("removed.log");
  InterProcessLock lock;
  ASSERT_TRUE(lock.create(path.c_str(), kProjectId));
  ASSERT_EQ(::semctl(lock.semId(), 0, IPC_RMID), 0);
  ASSERT_TRUE(lock.lock());
  EXPECT_TRUE(setExists(path));
  EXPECT_EQ(mutexValue(lock.semId()), 0);
  EXPECT_TRUE(lock.unlock());
  EXPECT_TRUE(lock.release());
  EXPECT_FALSE(setExists(path));
}

// Twenty-four processes (more than the cores, so some are preempted mid-creation) create the set of a fresh
// file for the first time at the same instant and take it: exactly one may hold it at a time (no increment of
// the counter is lost), round after round.
TEST_F(InterProcessLockTest, ProcessesRacingToCreateTheLockNeverShareIt) {
  constexpr int kRounds = 100;
  constexpr int kRacers = 24;
  for (int round = 0; round < kRounds; ++round) {
    file("race" + std::to_string(round) + ".log");
    file("counter" + std::to_string(round));
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int64_t firstStartNs = now.tv_sec * 1000000000LL + now.tv_nsec + 1000000000LL;  // all started by then
  std::vector<pid_t> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.push_back(spawnSelf(
        "racer", {dir_.path(), std::to_string(firstStartNs), std::to_string(kRounds), std::to_string(i)}));
  }
  for (pid_t racer : racers) {
    ASSERT_GT(racer, 0);
    EXPECT_EQ(waitChild(racer, std::chrono::seconds(120)), 0);
  }
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(readFile(dir_ / ("counter" + std::to_string(round))), std::to_string(kRacers))
        << "round " << round;
  }
}

const zov::testing::ChildRoles kRoles{{"racer", &racerMain},
                                      {"holder", &holderMain},
                                      {"taker", &takerMain},
                                      {"probe", &probeMain},
                                      {"leaver", &leaverMain}};

}  // namespace
}  // namespace qubo
