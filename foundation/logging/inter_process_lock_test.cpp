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
#include "testing/precondition.h"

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

class RootLockTest : public InterProcessLockTest {
 protected:
  void SetUp() override {
    ZOV_REQUIRE(::geteuid() == 0, "needs root");
    user_ = ::getpwnam("zovtest");
    ZOV_REQUIRE(user_ != nullptr, "needs the zovtest account (scripts/setup-test-env.sh)");
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }
  std::string usersFile(const std::string& name) {
    const std::string path = file(name);
    EXPECT_EQ(::chown(path.c_str(), user_->pw_uid, user_->pw_gid), 0);
    return path;
  }
  struct passwd* user_ = nullptr;
};

struct semid_ds setOf(int semId) {
  struct semid_ds ds {};
  union {
    int val;
    struct semid_ds* buf;
  } arg{};
  arg.buf = &ds;
  EXPECT_EQ(::semctl(semId, 0, IPC_STAT, arg), 0);
  return ds;
}

// A set that only root and the log's owner may touch: another account cannot wait on it, hold it or
// remove it, so it cannot stall the writers of someone else's log.
TEST_F(RootLockTest, SetOfRootsLogIsClosedToOtherAccounts) {
  const std::string path = file("roots.log");
  InterProcessLock mine;
  ASSERT_TRUE(mine.create(path.c_str(), kProjectId));
  const struct semid_ds ds = setOf(mine.semId());
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.sem_perm.uid, 0u);
  EXPECT_EQ(waitChild(spawnSelf("toucher", {std::to_string(mine.semId())}, "zovtest")), 0)
      << "another account could take or remove the set";
  EXPECT_EQ(waitChild(spawnSelf("taker", {path}, "zovtest")), 2) << "another account joined the set";
  EXPECT_EQ(mutexValue(mine.semId()), 1);
}

// Root writing a user's log makes the set the user's, so the user's own writers share it with root.
TEST_F(RootLockTest, SetRootMakesForAUsersLogIsTheUsers) {
  const std::string path = usersFile("users.log");
  InterProcessLock mine;
  ASSERT_TRUE(mine.create(path.c_str(), kProjectId));
  const struct semid_ds ds = setOf(mine.semId());
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.sem_perm.uid, user_->pw_uid);
  EXPECT_EQ(waitChild(spawnSelf("taker", {path}, "zovtest")), 0);
  EXPECT_TRUE(mine.release());
  EXPECT_FALSE(setExists(path));
}

// A set someone else made first, or one open to everyone, is never used: root replaces it with a sound
// one; the log's owner, who cannot remove root's, does without the lock rather than wait on it.
TEST_F(RootLockTest, UntrustedSetIsReplacedOrRefused) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  const std::string rootsLog = file("squatted.log");
  ChildGuard squatter(spawnSelf("squatter", {rootsLog, dir_ / "squatting"}, "zovtest"));
  ASSERT_EQ(waitForFile(dir_ / "squatting"), "squatting");
  const int squatted = ::semget(::ftok(rootsLog.c_str(), kProjectId), 0, 0);
  ASSERT_GE(squatted, 0);
  InterProcessLock root;
  ASSERT_TRUE(root.create(rootsLog.c_str(), kProjectId));
  EXPECT_NE(root.semId(), squatted);
  EXPECT_EQ(setOf(root.semId()).sem_perm.mode & 0777, 0600u);
  ASSERT_TRUE(root.lock());
  EXPECT_TRUE(root.unlock());

  const std::string usersLog = usersFile("open.log");
  const int open = ::semget(::ftok(usersLog.c_str(), kProjectId), 2, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(open, 0);
  sembuf ready[2] = {{1, 1, 0}, {0, 0, 0}};
  ASSERT_EQ(::semop(open, ready, 2), 0);
  EXPECT_EQ(waitChild(spawnSelf("taker", {usersLog}, "zovtest")), 2) << "the user used root's open set";
  EXPECT_EQ(::semctl(open, 0, IPC_RMID), 0) << "the user removed root's set";
}

TEST_F(InterProcessLockTest, HolderThatNeverLetsGoCostsALockAtMostTheBound) {
  const std::string path = file("stuck.log");
  const std::string flag = dir_ / "held-flag";
  ChildGuard holder(spawnSelf("holder", {path, flag}));
  ASSERT_EQ(waitForFile(flag), "held");
  InterProcessLock lock;
  ASSERT_TRUE(lock.create(path.c_str(), kProjectId));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lock.lock());
  EXPECT_LT(std::chrono::steady_clock::now() - start, InterProcessLock::kLockWait * 10);
  EXPECT_TRUE(lock.release()) << "leaving must not wait for the holder";
  EXPECT_TRUE(setExists(path)) << "the holder still uses the set";
  ::kill(holder.pid(), SIGKILL);
  EXPECT_EQ(holder.wait(), 128 + SIGKILL);
  ::semctl(::semget(::ftok(path.c_str(), kProjectId), 0, 0), 0, IPC_RMID);  // its unit stays behind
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

// Tries every way to touch the set `semId`; 0 when each was refused.
int toucherMain(const std::vector<std::string>& args) {
  const int semId = std::stoi(args.at(0));
  sembuf take{1, -1, IPC_NOWAIT};
  if (::semop(semId, &take, 1) == 0 || errno != EACCES) return 2;
  if (::semctl(semId, 0, IPC_RMID) == 0) return 3;
  if (::semctl(semId, 1, GETNCNT) >= 0) return 4;
  return 0;
}

// Makes the set of a log first, as another account, open to all, and keeps it.
int squatterMain(const std::vector<std::string>& args) {
  const int id = ::semget(::ftok(args.at(0).c_str(), kProjectId), 2, IPC_CREAT | IPC_EXCL | 0666);
  if (id < 0) return 2;
  sembuf ready[2] = {{1, 1, 0}, {0, 0, 0}};
  if (::semop(id, ready, 2) != 0) return 3;
  publish(args.at(1), "squatting");
  for (;;) ::pause();
}

const zov::testing::ChildRoles kRoles{{"racer", &racerMain},
                                      {"toucher", &toucherMain},
                                      {"squatter", &squatterMain},
                                      {"holder", &holderMain},
                                      {"taker", &takerMain},
                                      {"probe", &probeMain}};

}  // namespace
}  // namespace qubo
