/*
 * Tests the store logger through the real log file, and the inter-process log lock through its
 * System V semaphore set. The logger test makes root the console user, initialises with verbosity
 * 4 and checks which levels, columns, truncation and banner lines reach Pelvo.log. The lock tests
 * open sets in temporary folders and check ownership, mode, the mutex value, the bounded wait and
 * removal on close. Two of them need root to hand a set to the zovtest account.
 */
#include "secure_store/store_logger.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <string>

#include "foundation/logging/user_logs_folder.h"
#include "platform/console_user.h"
#include "secure_store/inter_process_log_lock.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace {

using zov::testing::readFile;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;

// The process id and time make each mark unique to this run, so lines left in the shared log by
// earlier runs are not matched.
std::string uniqueMark(const char* what) {
  return std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(::time(nullptr));
}

TEST(StoreLogger, VerbosityFourWritesInfoAndAboveIntoPelvoLog) {
  ScopedSettings settings("consoleUser=root\n");
  std::string folder;
  ASSERT_TRUE(qubo::getUserLogsFolder(&folder));
  zor::Logger& logger = zor::Logger::instance();
  logger.init(4, "ZOR", nullptr);
  const std::string trace = uniqueMark("trace"), info = uniqueMark("info"), error = uniqueMark("error");
  // Verbosity 4 maps to level 30, so this trace line must be missing while the info and error
  // lines appear.
  logger.logTrace("ZOR", "%s", trace.c_str());
  logger.logInfo("ZOR", "%s", info.c_str());
  logger.logError("CryptEngine", "%s", error.c_str());
  // The text goes in as an argument, so its percent signs are written as they are, not expanded.
  logger.logInfo("ZOR", "%s", "100% done, %d stays");
  const std::string longText(1500, 'L');
  logger.logWarn("ZOR", "%s", longText.c_str());
  const std::string log = readFile(folder + "/Pelvo.log");
  EXPECT_EQ(log.find(trace), std::string::npos);
  EXPECT_NE(log.find(info), std::string::npos);
  const size_t errorAt = log.find(error);
  ASSERT_NE(errorAt, std::string::npos);
  // Takes the error line from just after the preceding newline up to the first character of the
  // mark, that is, its column prefix.
  const std::string errorLine = log.substr(log.rfind('\n', errorAt) + 1, errorAt - log.rfind('\n', errorAt));
  // The columns are: an empty first column (firstColumn was null), "RVK", the component "ZOR",
  // then the category.
  EXPECT_NE(errorLine.find("[ERROR] |  | RVK | ZOR | CryptEngine |"), std::string::npos) << errorLine;
  EXPECT_NE(log.find("100% done, %d stays"), std::string::npos);
  EXPECT_NE(log.find(std::string(1022, 'L')), std::string::npos);
  EXPECT_EQ(log.find(std::string(1023, 'L')), std::string::npos) << "cut at 1022 characters";
  EXPECT_NE(log.find("Build Version - 9.0.1.57"), std::string::npos);
  EXPECT_NE(log.find("Logging Level verbosity Set  to 4"), std::string::npos);
}

// Reads the set's IPC_STAT data through a locally defined semun-style union. If the call fails,
// the zero-initialised struct is returned.
struct semid_ds statusOf(int id) {
  struct semid_ds info {};
  union {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
  } arg{};
  arg.buf = &info;
  ::semctl(id, 0, IPC_STAT, arg);
  return info;
}

TEST(InterProcessLogLock, PrivateToItsUserAndRemovedByTheLastUser) {
  ZOV_REQUIRE(::geteuid() == 0, "needs root to hand the set to another user");
  const auto user = zov::platform::lookupUser("zovtest");
  ASSERT_TRUE(user);
  TempDir dir("zov-loglock");
  zor::InterProcessLogLock lock;
  ASSERT_TRUE(lock.open(dir.path(), zor::InterProcessLogLock::kProjectId, user->uid, user->gid));
  const int id = lock.setId();
  const auto info = statusOf(id);
  EXPECT_EQ(info.sem_perm.uid, user->uid);
  EXPECT_EQ(info.sem_perm.mode & 0777, 0600u);
  // Semaphore 1 of the set is the mutex: 1 means free and 0 means held.
  EXPECT_EQ(::semctl(id, 1, GETVAL), 1) << "the mutex starts free";
  ASSERT_TRUE(lock.lock());
  EXPECT_EQ(::semctl(id, 1, GETVAL), 0);
  EXPECT_TRUE(lock.unlock());
  EXPECT_TRUE(lock.close());
  // semget without IPC_CREAT on the same ftok key finds nothing once close has removed the set.
  EXPECT_EQ(::semget(::ftok(dir.path().c_str(), zor::InterProcessLogLock::kProjectId), 0, 0), -1)
      << "no set remains after the last user";
}

TEST(InterProcessLogLock, LockHeldElsewhereIsGivenUpAfterTheBoundedWait) {
  TempDir dir("zov-loglock");
  const uid_t me = ::geteuid();
  // Both objects are opened on the same folder and project id, so they share one set and one can
  // hold the mutex against the other.
  zor::InterProcessLogLock holder, waiter;
  ASSERT_TRUE(holder.open(dir.path(), zor::InterProcessLogLock::kProjectId, me, ::getegid()));
  ASSERT_TRUE(waiter.open(dir.path(), zor::InterProcessLogLock::kProjectId, me, ::getegid()));
  ASSERT_TRUE(holder.lock());
  // The waiter's lock gives up with false after its bounded wait instead of blocking.
  EXPECT_FALSE(waiter.lock()) << "a held mutex must not block forever";
  EXPECT_TRUE(holder.unlock());
  EXPECT_TRUE(waiter.lock());
  EXPECT_TRUE(waiter.unlock());
  EXPECT_TRUE(waiter.close());
  EXPECT_TRUE(holder.close());
}

TEST(InterProcessLogLock, SetOwnedBySomeoneElseIsNotUsed) {
  ZOV_REQUIRE(::geteuid() == 0, "needs root to make a set for another user");
  const auto user = zov::platform::lookupUser("zovtest");
  ASSERT_TRUE(user);
  TempDir dir("zov-loglock");
  zor::InterProcessLogLock planted;
  ASSERT_TRUE(planted.open(dir.path(), zor::InterProcessLogLock::kProjectId, user->uid, user->gid));
  zor::InterProcessLogLock mine;
  // Opening as uid 0 refuses a set owned by another user, and lock on the unopened object also
  // fails.
  EXPECT_FALSE(mine.open(dir.path(), zor::InterProcessLogLock::kProjectId, 0, 0));
  EXPECT_FALSE(mine.lock());
  EXPECT_TRUE(planted.close());
}

}  // namespace
