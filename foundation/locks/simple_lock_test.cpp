/*
 * Tests SimpleLock and the System V helpers behind it, across threads and helper processes started
 * through LockToolProcess, which answers text commands such as "lock", "held" and "unlock". Ids
 * pass through the fixture's use() before a test touches their sets, and keys_ is the key folder
 * the tests' own ftok calls use. Several tests make a set by hand with semget to control when its
 * creator gives it a value.
 */
#include "foundation/locks/simple_lock.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <memory>
#include <thread>

#include "foundation/locks/lock_probes.h"
#include "foundation/locks/sysv_semaphores.h"
#include "foundation/locks/testdata/lock_tool_process.h"
#include "testing/temp_dir.h"

namespace zov::testing {
namespace {

// The bootstrapper lock's id; only its low byte enters the key.
constexpr uint32_t kBootstrapperLock = 36875944;

class SimpleLockTest : public LockKeysTest {
 protected:
  // The helper holds or probes the SimpleLock of `id` from another process, which is what the
  // lock's rules are about.
  std::unique_ptr<LockToolProcess> tool(uint32_t id) {
    return std::make_unique<LockToolProcess>(std::vector<std::string>{"simple", std::to_string(id)});
  }
};

TEST_F(SimpleLockTest, SecondProcessCannotTakeAHeldLockUntilItIsGivenBack) {
  qubo::SimpleLock lock(use(kBootstrapperLock));
  ASSERT_TRUE(lock.tryLock());
  auto other = tool(kBootstrapperLock);
  EXPECT_EQ(other->ask("lock"), "busy");
  EXPECT_EQ(other->ask("held"), "yes");

  ASSERT_TRUE(lock.unlock());
  EXPECT_EQ(other->ask("held"), "no");
  EXPECT_EQ(other->ask("lock"), "ok");
  // The helper now holds the lock, so even a fresh object in this process is refused.
  qubo::SimpleLock again(kBootstrapperLock);
  EXPECT_FALSE(again.tryLock());
  EXPECT_TRUE(qubo::isLockHeld(kBootstrapperLock));
}

TEST_F(SimpleLockTest, KilledHolderGivesTheLockBack) {
  auto holder = tool(use(kBootstrapperLock));
  ASSERT_EQ(holder->ask("lock"), "ok");
  qubo::SimpleLock lock(kBootstrapperLock);
  EXPECT_FALSE(lock.tryLock());

  // Once the holder is killed without unlocking, only the kernel's SEM_UNDO adjustment can have
  // put the semaphore back.
  holder->send("crash");
  holder->kill();
  EXPECT_FALSE(qubo::isLockHeld(kBootstrapperLock));
  EXPECT_TRUE(lock.tryLock());
}

TEST_F(SimpleLockTest, HolderThatEndsWithoutUnlockingGivesTheLockBack) {
  auto holder = tool(use(kBootstrapperLock));
  ASSERT_EQ(holder->ask("lock"), "ok");
  // The helper exits with status 0 while still holding the lock; SEM_UNDO gives the lock back on a
  // normal exit as well.
  EXPECT_EQ(holder->finish(), 0);
  qubo::SimpleLock lock(kBootstrapperLock);
  EXPECT_TRUE(lock.tryLock());
}

TEST_F(SimpleLockTest, ExactlyOneOfManyProcessesCreatingTheLockAtOnceGetsIt) {
  expectOneWinnerPerFreshKey("simple", 0x20);
}

TEST_F(SimpleLockTest, LockFolderSettingSeparatesLocks) {
  qubo::SimpleLock lock(use(kBootstrapperLock));
  ASSERT_TRUE(lock.tryLock());
  TempDir otherKeys("zov-lock-keys");
  {
    // While this object lives, lockKeyFolder points elsewhere, so the same id yields another ftok
    // key and a separate set.
    ScopedSettings otherFolder("lockKeyFolder = " + otherKeys.path() + "\n");
    qubo::SimpleLock elsewhere(kBootstrapperLock);
    EXPECT_FALSE(elsewhere.isLockedElsewhere());
    EXPECT_TRUE(elsewhere.tryLock());
    EXPECT_TRUE(elsewhere.unlock());
    // SimpleLock never removes its set, so the one made under the temporary folder is removed by
    // hand.
    removeSet(otherKeys.path(), kBootstrapperLock);
  }
  EXPECT_TRUE(lock.isLockedElsewhere());
}

TEST_F(SimpleLockTest, ObjectStateAcrossLockAndUnlock) {
  qubo::SimpleLock lock(use(kBootstrapperLock));
  EXPECT_TRUE(lock.unlock()) << "unlock without lock";
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(lock.tryLock());
  EXPECT_TRUE(lock.tryLock()) << "a held lock is taken again at once";
  EXPECT_TRUE(lock.isLocked());
  EXPECT_TRUE(lock.unlock());
  EXPECT_FALSE(lock.isLocked());
  EXPECT_TRUE(lock.unlock());
  EXPECT_TRUE(lock.tryLock()) << "the same object can lock again after unlocking";
}

TEST_F(SimpleLockTest, DestructorGivesTheLockBack) {
  {
    qubo::SimpleLock lock(use(kBootstrapperLock));
    ASSERT_TRUE(lock.tryLock());
    EXPECT_TRUE(qubo::isLockHeld(kBootstrapperLock));
  }
  EXPECT_FALSE(qubo::isLockHeld(kBootstrapperLock));
  EXPECT_NE(findSet(keys_.path(), kBootstrapperLock), -1) << "the set stays in the kernel";
}

// The states a lock's set can be in before probing: none, set up and free, taken by the helper, or
// created with semget but never given its value.
enum class SetState { kNone, kFree, kHeldByOtherProcess, kCreatedNotReady };

struct HeldCase {
  const char* name;
  SetState state;
  bool held;
};

class IsLockHeldTest : public SimpleLockTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(IsLockHeldTest, AnswersWithoutTakingTheLock) {
  const uint32_t id = use(kBootstrapperLock);
  std::unique_ptr<LockToolProcess> other;
  switch (GetParam().state) {
    case SetState::kNone:
      break;
    case SetState::kFree:
      other = tool(id);
      ASSERT_EQ(other->ask("lock"), "ok");
      ASSERT_EQ(other->ask("unlock"), "ok");
      break;
    case SetState::kHeldByOtherProcess:
      other = tool(id);
      ASSERT_EQ(other->ask("lock"), "ok");
      break;
    case SetState::kCreatedNotReady: {
      // A creator that died between creating the set and giving it its value.
      const key_t key = ::ftok(keys_.path().c_str(), static_cast<int>(id & 0xFF));
      // No semop follows, so the set never gets its value and isLockHeld must not report it as
      // taken.
      ASSERT_GE(::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666), 0);
      break;
    }
  }
  EXPECT_EQ(qubo::isLockHeld(id), GetParam().held);
  // Only the no-set case could reveal the probe creating a set, so only it checks that none exists
  // afterwards.
  if (GetParam().state == SetState::kNone) {
    EXPECT_EQ(findSet(keys_.path(), id), -1) << "the probe made a set";
  }
}

INSTANTIATE_TEST_SUITE_P(
    States, IsLockHeldTest,
    ::testing::Values(HeldCase{"NoSet", SetState::kNone, false}, HeldCase{"FreeSet", SetState::kFree, false},
                      HeldCase{"HeldByAnotherProcess", SetState::kHeldByOtherProcess, true},
                      HeldCase{"CreatedButNeverSet", SetState::kCreatedNotReady, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimpleLockTest, WaiterSeesTheSetOnceItsCreatorHasSetIt) {
  use(0x41);
  const key_t key = ::ftok(keys_.path().c_str(), 0x41);
  const int created = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(created, 0);
  int found = -2;
  // The set exists but has not been set, so with its 20-second limit the waiter keeps waiting
  // until the semop below.
  std::thread waiter([&] { found = qubo::sysv::openOrCreate(key, 1, {1}, std::chrono::seconds(20)); });
  // The pause lets the waiter start waiting before the set receives its value.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  struct sembuf set = {0, 1, 0};
  ASSERT_EQ(::semop(created, &set, 1), 0);
  waiter.join();
  EXPECT_EQ(found, created);
  EXPECT_EQ(::semctl(created, 0, GETVAL), 1) << "the waiter must not set the value again";
}

TEST_F(SimpleLockTest, SetLeftUnsetByADeadCreatorIsMadeAgain) {
  use(0x42);
  const key_t key = ::ftok(keys_.path().c_str(), 0x42);
  const int abandoned = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
  ASSERT_GE(abandoned, 0);
  // Cleared first so that the EAGAIN checked below can only come from openOrCreate.
  errno = 0;
  EXPECT_EQ(qubo::sysv::openOrCreate(key, 1, {1}, std::chrono::milliseconds(0)), -1)
      << "a set made just now may still be set by its creator";
  EXPECT_EQ(errno, EAGAIN);
  // After 2.1 seconds the same unset set is no longer waited for: openOrCreate makes a new set in
  // its place, as the checks below show.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const int remade = qubo::sysv::openOrCreate(key, 1, {1}, std::chrono::milliseconds(0));
  ASSERT_GE(remade, 0);
  // A different id shows the old set was replaced, not adopted.
  EXPECT_NE(remade, abandoned);
  EXPECT_EQ(::semctl(remade, 0, GETVAL), 1);
}

}  // namespace
}  // namespace zov::testing
