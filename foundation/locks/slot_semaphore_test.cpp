/*
 * Tests SlotSemaphore against the kernel's own view of its set. Each test points the lock key
 * folder at a private temporary folder and reserves its ids through use(), so stale sets are
 * removed before and after. The tests read semaphore 0 (free slots) and 1 (attached objects)
 * directly with semctl. Other processes are zov_lock_tool children driven line by line: killing
 * one with SIGKILL exercises SEM_UNDO, and finishing it lets its destructor run.
 */
#include "foundation/locks/slot_semaphore.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "foundation/folders/special_folders.h"
#include "foundation/locks/lock_probes.h"
#include "foundation/locks/testdata/lock_tool_process.h"
#include "platform/console_user.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace zov::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kZovLock = 1133816989;
constexpr uint32_t kDeploymentSlots = 8744545;

class SlotSemaphoreTest : public LockKeysTest {
 protected:
  // Starts a child holding a SlotSemaphore of `slots` slots on `id` with the default key kind, so
  // it shares the set with objects made in the test.
  std::unique_ptr<LockToolProcess> tool(uint32_t id, int slots) {
    return std::make_unique<LockToolProcess>(
        std::vector<std::string>{"slot", std::to_string(id), std::to_string(slots)});
  }
  // Both read the set keyed by the test's key folder; with no set, findSet gives -1 and semctl
  // then fails with -1, which the assertions show as a mismatch.
  int users(uint32_t id) { return ::semctl(findSet(keys_.path(), id), 1, GETVAL); }
  int freeSlots(uint32_t id) { return ::semctl(findSet(keys_.path(), id), 0, GETVAL); }
};

TEST_F(SlotSemaphoreTest, OneSlotGoesToOneObjectAtATime) {
  // Only `first` goes through use(), which clears any stale set; `second` joins the set that
  // `first` created.
  qubo::SlotSemaphore first(use(kZovLock), 1);
  qubo::SlotSemaphore second(kZovLock, 1);
  ASSERT_TRUE(first.isAttached());
  EXPECT_EQ(first.keyPath(), keys_.path());
  EXPECT_FALSE(first.isInUse());
  EXPECT_TRUE(first.tryAcquire());
  EXPECT_FALSE(second.tryAcquire());
  EXPECT_TRUE(second.isInUse());
  EXPECT_TRUE(first.release());
  // Releasing while holding nothing reports success rather than failure.
  EXPECT_TRUE(first.release()) << "release without a slot";
  EXPECT_TRUE(second.tryAcquire());
}

TEST_F(SlotSemaphoreTest, OtherProcessesCountTheSlots) {
  const uint32_t id = use(0x55);
  std::vector<std::unique_ptr<LockToolProcess>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(tool(id, 3));
    ASSERT_EQ(holders.back()->ask("lock"), "ok");
  }
  EXPECT_EQ(freeSlots(id), 0);
  EXPECT_EQ(users(id), 3);
  auto late = tool(id, 3);
  EXPECT_EQ(late->ask("lock"), "busy");
  EXPECT_TRUE(qubo::isSlotSemaphoreInUse(id, 3));

  holders[1]->kill();  // its slot and registration come back through the kernel's undo
  EXPECT_EQ(users(id), 3) << "two holders and the late process";
  EXPECT_EQ(late->ask("lock"), "ok");
  EXPECT_EQ(holders[0]->ask("unlock"), "ok");
  // Trace: 3 free, three holders take them (0), the kill gives one back (1), the late process
  // takes it (0), and holder 0's unlock leaves 1.
  EXPECT_EQ(freeSlots(id), 1);
}

TEST_F(SlotSemaphoreTest, ProbeOfAMissingSetLeavesNoSetBehind) {
  // Probing an id whose set was never made must report not in use and must not create the set.
  EXPECT_FALSE(qubo::isSlotSemaphoreInUse(use(kDeploymentSlots), 255, 0, "", false));
  EXPECT_EQ(findSet(keys_.path(), kDeploymentSlots), -1);
}

TEST_F(SlotSemaphoreTest, ProbeSeesASlotHeldByAnotherProcessAndKeepsItsSet) {
  const uint32_t id = use(kDeploymentSlots);
  auto holder = tool(id, 255);
  ASSERT_EQ(holder->ask("lock"), "ok");
  EXPECT_TRUE(qubo::isSlotSemaphoreInUse(id, 255));
  // 255 slots with one held leaves 254; the probe registered and left again, so only the holder is
  // counted.
  EXPECT_EQ(freeSlots(id), 254);
  EXPECT_EQ(users(id), 1) << "the probe unregistered";
  EXPECT_EQ(holder->ask("unlock"), "ok");
  EXPECT_FALSE(qubo::isSlotSemaphoreInUse(id, 255));
  EXPECT_NE(findSet(keys_.path(), id), -1) << "the holder is still attached";
}

TEST_F(SlotSemaphoreTest, LastObjectToGoRemovesTheSet) {
  const uint32_t id = use(kZovLock);
  auto first = tool(id, 1);
  auto second = tool(id, 1);
  ASSERT_EQ(first->ask("lock"), "ok");
  ASSERT_EQ(second->ask("held"), "yes");  // attached
  // finish() closes the child's input, so the tool returns and its destructor releases and
  // unregisters; the set stays because the second child is still attached.
  EXPECT_EQ(first->finish(), 0);
  ASSERT_NE(findSet(keys_.path(), id), -1);
  EXPECT_EQ(freeSlots(id), 1) << "the ended holder's slot";
  EXPECT_EQ(second->finish(), 0);
  EXPECT_EQ(findSet(keys_.path(), id), -1);
}

TEST_F(SlotSemaphoreTest, KilledLastUserLeavesAFreeSetForTheNextLastUserToRemove) {
  const uint32_t id = use(kZovLock);
  auto holder = tool(id, 1);
  ASSERT_EQ(holder->ask("lock"), "ok");
  // SIGKILL skips the destructor: undo returns the slot and the registration, but nobody removes
  // the set, so it waits for the next object that leaves last.
  holder->kill();
  ASSERT_NE(findSet(keys_.path(), id), -1);
  EXPECT_EQ(users(id), 0);
  EXPECT_EQ(freeSlots(id), 1);
  {
    qubo::SlotSemaphore next(kZovLock, 1);
    EXPECT_TRUE(next.tryAcquire());
  }
  EXPECT_EQ(findSet(keys_.path(), id), -1);
}

// The set belongs to root, who made it; the last user to leave is another account, which may not
// remove it. It must leave every slot free behind it, not drained as for a removal.
TEST_F(SlotSemaphoreTest, LastUserThatMayNotRemoveTheSetLeavesItsSlotsFree) {
  ZOV_REQUIRE(::geteuid() == 0, "needs root");
  const auto user = platform::lookupUser(std::string("zovtest"));
  ZOV_REQUIRE(user, "needs the zovtest account (scripts/setup-test-env.sh)");
  // The key folder, the settings file and its folder are opened up so the zovtest child can read
  // the settings and reach the key.
  for (const std::string& path :
       {keys_.path(), settings_.path(), fs::path(settings_.path()).parent_path().string()}) {
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
  }
  const uint32_t id = use(0x66);
  auto creator = std::make_unique<qubo::SlotSemaphore>(id, 3);
  ASSERT_TRUE(creator->isAttached());
  LockToolProcess other({"slot", std::to_string(id), "3"}, &*user);
  ASSERT_EQ(other.ask("held"), "no");
  // The root creator leaves first, so the child becomes the last attached object but does not own
  // the set.
  creator.reset();
  ASSERT_EQ(users(id), 1);
  ASSERT_EQ(other.ask("detach"), "ok");
  EXPECT_EQ(freeSlots(id), 3);
  EXPECT_FALSE(qubo::isSlotSemaphoreInUse(id, 3));
  EXPECT_EQ(other.finish(), 0);
}

TEST_F(SlotSemaphoreTest, ExactlyOneOfManyProcessesRacingForOneSlotGetsIt) {
  expectOneWinnerPerFreshKey("slot", 0x80);
}

TEST_F(SlotSemaphoreTest, ObjectsComingAndGoingNeverShareOneSlot) {
  // Objects attach and leave while others hold: a set removed under a holder would let a newcomer
  // make a fresh set and take its slot too.
  const uint32_t id = use(0x70);
  auto holder = tool(id, 1);
  ASSERT_EQ(holder->ask("lock"), "ok");
  // Fifty objects attach and leave while the child holds the only slot; each must find the slot
  // taken.
  for (int i = 0; i < 50; ++i) {
    qubo::SlotSemaphore passing(id, 1);
    EXPECT_FALSE(passing.tryAcquire()) << "iteration " << i;
  }
  EXPECT_EQ(holder->ask("held"), "yes");
}

TEST_F(SlotSemaphoreTest, SwappedRolesStillCountSlots) {
  use(0x71);
  // With the flag set the two semaphores swap roles, and slot counting must behave the same.
  qubo::SlotSemaphore first(0x71, 1, 0, "", true);
  qubo::SlotSemaphore second(0x71, 1, 0, "", true);
  EXPECT_FALSE(first.isInUse());
  EXPECT_TRUE(first.tryAcquire());
  EXPECT_TRUE(second.isInUse());
  EXPECT_FALSE(second.tryAcquire());
  EXPECT_TRUE(first.release());
  EXPECT_TRUE(second.tryAcquire());
}

struct BadSlotCountCase {
  const char* name;
  int slots;
};

class BadSlotCountTest : public SlotSemaphoreTest, public ::testing::WithParamInterface<BadSlotCountCase> {};

// Each bad count leaves the object unattached, the probe reports in use, and no set is left
// behind; 40000 is above the Linux per-semaphore maximum of 32767.
TEST_P(BadSlotCountTest, CannotAttachAndCountsAsInUse) {
  const uint32_t id = use(0x72);
  qubo::SlotSemaphore semaphore(id, GetParam().slots);
  EXPECT_FALSE(semaphore.isAttached());
  EXPECT_FALSE(semaphore.tryAcquire());
  EXPECT_TRUE(qubo::isSlotSemaphoreInUse(id, GetParam().slots));
  EXPECT_EQ(findSet(keys_.path(), id), -1);
}

INSTANTIATE_TEST_SUITE_P(Counts, BadSlotCountTest,
                         ::testing::Values(BadSlotCountCase{"Zero", 0}, BadSlotCountCase{"Negative", -1},
                                           BadSlotCountCase{"AboveSemaphoreMaximum", 40000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlotSemaphoreTest, NamedKeyFileIsMadeOnceAndKept) {
  const std::string name = "named-key";
  const std::string keyFile = keys_ / name;
  {
    qubo::SlotSemaphore semaphore(use(0x73), 1, 0, name);
    EXPECT_EQ(semaphore.keyPath(), keyFile);
    EXPECT_TRUE(semaphore.tryAcquire());
    struct stat info {};
    ASSERT_EQ(::lstat(keyFile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Another object of the same name meets the same set while the file stays.
    qubo::SlotSemaphore other(0x73, 1, 2, keyFile);
    EXPECT_EQ(other.keyPath(), keyFile);
    EXPECT_FALSE(other.tryAcquire());
  }
  struct stat after {};
  EXPECT_EQ(::lstat(keyFile.c_str(), &after), 0) << "a removed key file would change the key";
  // This set is keyed by the named file rather than the folder, so TearDown would not remove it.
  removeSet(keyFile, 0x73);
}

TEST_F(SlotSemaphoreTest, NamedKeyPathNeverFollowsAPlantedLink) {
  const std::string target = keys_ / "victim";
  // The link points at a file that does not exist; the key file must be created without following
  // it, leaving the target absent.
  ASSERT_EQ(::symlink(target.c_str(), (keys_ / "planted").c_str()), 0);
  qubo::SlotSemaphore semaphore(use(0x74), 1, 0, "planted");
  struct stat info {};
  EXPECT_NE(::lstat(target.c_str(), &info), 0) << "a file was created through the link";
}

TEST_F(SlotSemaphoreTest, HomeKindUsesTheHomeFolder) {
  std::string home;
  ASSERT_TRUE(qubo::getSpecialFolderPath(8, home));
  // Kind 1 with no name keys the set by the home folder itself, outside the ids that use() clears.
  qubo::SlotSemaphore semaphore(0x75, 1, 1, "", false);
  EXPECT_EQ(semaphore.keyPath(), home);
  ASSERT_TRUE(semaphore.isAttached());
}

}  // namespace
}  // namespace zov::testing
