/*
 * Tests how the store recovers from damage and from lock contention. A parameterised fixture
 * corrupts a Python-written store in three ways; opening and reading must reset it in place, with
 * the same inode and no leftover journal, and the read then gives -8. LockHolder spawns a child
 * that holds the store's write lock; the busy tests count busy results while the reader either
 * waits it out or gives up with -1. A last test runs the read tool as an unprivileged account,
 * first on a corrupt store whose folder it cannot write, then after the folder is handed to it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/console_user.h"
#include "secure_store/opd_database.h"
#include "secure_store/tests/store_fixture.h"
#include "secure_store/zor_api.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace {

using zor::testing::expectSoundStore;
using zor::testing::inodeOf;
using zor::testing::queryText;
using zor::testing::readValue;
using zor::testing::rowCount;
using zor::testing::writeWithPython;
using zov::testing::readFile;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;

using zor::testing::kDomain;
using zor::testing::kSub;

// Overwrites one byte in place without truncating; an ASSERT failure returns only from this
// helper.
void patchByte(const std::string& path, off_t offset, uint8_t value) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, &value, 1, offset), 1);
  ::close(fd);
}

// Reads the page size stored big-endian at offsets 16 and 17 of the SQLite header; the value 1
// stands for 65536.
off_t pageSize(const std::string& path) {
  const std::string bytes = readFile(path);
  const unsigned size = (static_cast<uint8_t>(bytes[16]) << 8) | static_cast<uint8_t>(bytes[17]);
  return size == 1 ? 65536 : size;
}

// SQLite page numbers start at 1, so root page 3 with 4096-byte pages begins at offset 8192.
void damageRootPage(const std::string& db, const char* name) {
  const off_t root =
      std::stol(queryText(db, std::string("SELECT rootpage FROM sqlite_master WHERE name='") + name + "'"));
  patchByte(db, (root - 1) * pageSize(db), 0xFF);
}

struct CorruptCase {
  const char* name;
  void (*corrupt)(const std::string& db);
};

// The store sits directly in the temporary folder, with no subfolders.
class CorruptStore : public ::testing::TestWithParam<CorruptCase> {
 protected:
  void SetUp() override { zor_forgetProcessKeysForTesting(); }
  ScopedSettings settings_{"consoleUser=root\n"};
  TempDir dir_{"zov-store"};
  std::string db_ = dir_ / "zor.db";
};

TEST_P(CorruptStore, IsRepairedInPlaceAndReadsAsEmpty) {
  writeWithPython(
      db_, "root",
      {{kDomain, kSub, "ProxyUsername", "alice", "key1"}, {kDomain, kSub, "Other", "x", "plain"}});
  GetParam().corrupt(db_);
  const ino_t before = inodeOf(db_);
  ZORLibStruct* ref = zor_createLibRef(db_.c_str());
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(readValue(ref, kDomain, kSub, "ProxyUsername").code, -8);
  EXPECT_EQ(zor_freeLibRef(&ref), 0);
  expectSoundStore(db_);
  EXPECT_EQ(rowCount(db_), "0");
  EXPECT_EQ(inodeOf(db_), before) << "reset in place, not replaced";
  EXPECT_FALSE(std::filesystem::exists(db_ + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CorruptStore,
                         ::testing::Values(CorruptCase{"RandomBytes",
                                                       [](const std::string& db) {
                                                         // The fixed seed makes the 8192 bytes the same on
                                                         // every run; a file made only of these bytes has no
                                                         // valid SQLite header.
                                                         std::mt19937 generator(7);
                                                         std::string bytes(8192, '\0');
                                                         for (char& c : bytes)
                                                           c = static_cast<char>(generator());
                                                         zov::testing::writeFile(db, bytes, 0600);
                                                       }},
                                           CorruptCase{"PageOneZeroed",
                                                       [](const std::string& db) {
                                                         // Zeroes bytes 100 to 299, which lie just past the
                                                         // 100-byte file header on page one.
                                                         for (off_t i = 100; i < 300; ++i)
                                                           patchByte(db, i, 0);
                                                       }},
                                           CorruptCase{"IndexRootPageDamaged",
                                                       [](const std::string& db) {
                                                         // Damages the root page of the index behind
                                                         // zor_data's primary key, leaving the table's own
                                                         // pages intact.
                                                         damageRootPage(db, "sqlite_autoindex_zor_data_1");
                                                       }}),
                         [](const ::testing::TestParamInfo<CorruptCase>& info) {
                           return std::string(info.param.name);
                         });

// Another writer of the same store holding its write lock (a second process).
class LockHolder {
 public:
  // The child reads from the toChild pipe as stdin and writes to the fromChild pipe as stdout. If
  // a pipe cannot be made, the holder stays unlocked with no child.
  explicit LockHolder(const std::string& db) {
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    ::posix_spawn_file_actions_addclose(&actions, toChild[1]);
    ::posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    // A failed spawn clears pid_, so release() never waits on a process that does not exist.
    if (zov::testing::spawnProgram({ZOR_LOCK_HOLDER, db}, actions, &pid_) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    toChild_ = toChild[1];
    char line[64] = {};
    // Blocks until the child writes. If the spawn failed, the write end is already closed, read
    // returns 0 and locked_ stays false.
    const ssize_t n = ::read(fromChild[0], line, sizeof line - 1);
    ::close(fromChild[0]);
    locked_ = n > 0 && std::string(line).rfind("locked", 0) == 0;
  }
  ~LockHolder() { release(); }
  bool locked() const { return locked_; }
  // Writes a newline, closes the pipe and reaps the child. Resetting both fields makes a second
  // call, such as the destructor's after an explicit release, do nothing.
  void release() {
    if (toChild_ >= 0) {
      (void)!::write(toChild_, "\n", 1);
      ::close(toChild_);
      toChild_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int toChild_ = -1;
  bool locked_ = false;
};

// Each test writes one encrypted row and sets its own busy timeout and retry delay.
class BusyStore : public ::testing::Test {
 protected:
  void SetUp() override {
    zor_forgetProcessKeysForTesting();
    writeWithPython(db_, "root", {{kDomain, kSub, "ProxyUsername", "alice", "key1"}});
  }
  TempDir dir_{"zov-store"};
  std::string db_ = dir_ / "zor.db";
};

TEST_F(BusyStore, ReaderRetriesAndSucceedsWhenTheOtherWriterLetsGo) {
  // Long pauses between attempts, so that the holder lets go well within the reader's attempts.
  ScopedSettings settings("consoleUser=root\nstoreBusyTimeoutMs=100\nstoreBusyRetryDelayMs=2000\n");
  ZORLibStruct* ref = zor_createLibRef(db_.c_str());
  ASSERT_NE(ref, nullptr);
  LockHolder holder(db_);
  ASSERT_TRUE(holder.locked());
  // The counter is compared with its value before the read, so busy results from earlier tests do
  // not count.
  const unsigned busyBefore = opd_busyResultCount();
  zor::testing::ReadResult result{};
  std::thread reader([&] { result = readValue(ref, kDomain, kSub, "ProxyUsername"); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the reader has met the lock at least once, for 60 seconds at most, before letting
  // the holder go.
  while (opd_busyResultCount() == busyBefore && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(opd_busyResultCount(), busyBefore) << "the reader never met the lock";
  holder.release();
  reader.join();
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.value, "alice");
  EXPECT_EQ(zor_freeLibRef(&ref), 0);
  EXPECT_EQ(rowCount(db_), "1");
}

TEST_F(BusyStore, LockHeldPastEveryAttemptGivesMinusOneAndKeepsTheFile) {
  ScopedSettings settings("consoleUser=root\nstoreBusyTimeoutMs=20\nstoreBusyRetryDelayMs=10\n");
  ZORLibStruct* ref = zor_createLibRef(db_.c_str());
  ASSERT_NE(ref, nullptr);
  const ino_t before = inodeOf(db_);
  {
    LockHolder holder(db_);
    ASSERT_TRUE(holder.locked());
    const unsigned busyBefore = opd_busyResultCount();
    // With 20 ms timeouts and 10 ms pauses, every attempt falls inside the time the holder keeps
    // the lock.
    EXPECT_EQ(readValue(ref, kDomain, kSub, "ProxyUsername").code, -1);
    EXPECT_EQ(opd_busyResultCount() - busyBefore, 6u) << "six attempts";
  }
  // Giving up must not replace the store; once the lock is gone the same file reads normally.
  EXPECT_EQ(inodeOf(db_), before);
  EXPECT_EQ(readValue(ref, kDomain, kSub, "ProxyUsername").value, "alice");
  EXPECT_EQ(zor_freeLibRef(&ref), 0);
}

// The reader as an unprivileged user on a corrupt store it cannot remove (its folder belongs to root
// and is 0555): -1 and the file untouched. Once the folder is the user's, the next run repairs it.
TEST(UndeletableStore, GivesMinusOneUntilTheFolderIsWritableThenRepairs) {
  // Only root can run the read tool as another account, so the test is skipped otherwise.
  ZOV_REQUIRE(::geteuid() == 0, "needs root to run the reader as the test account");
  const auto user = zov::platform::lookupUser("zovtest");
  ASSERT_TRUE(user) << "the test account zovtest is missing (scripts/setup-test-env.sh)";
  TempDir dir("zov-store");
  // The temporary folder is opened to 0755 so that the unprivileged account can reach the store
  // inside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir / "QUBO";
  const std::string db = folder + "/zor.db";
  std::filesystem::create_directories(folder);
  writeWithPython(db, "zovtest", {{kDomain, kSub, "ProxyUsername", "alice", "key1"}});
  damageRootPage(db, "sqlite_autoindex_zor_data_1");
  ASSERT_EQ(::chown(db.c_str(), user->uid, user->gid), 0);
  ASSERT_EQ(::chmod(db.c_str(), 0600), 0);
  // A 0555 folder owned by root prevents the account from removing or recreating the store file.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const std::string before = readFile(db);

  // Returns the last non-empty line of the tool's output. For the output "x\n-1 \n" the slice
  // between the last two newlines is "-1 ", including the space the tool prints before an empty
  // value.
  auto runAsUser = [&] {
    const auto result =
        zov::testing::runCommand({"/usr/bin/setpriv", "--reuid=zovtest", "--regid=zovtest", "--init-groups",
                                  "--", ZOR_READ, db, kDomain, kSub, "ProxyUsername"});
    const std::string& out = result.output;
    const size_t end = out.find_last_not_of('\n');
    const size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
  };
  EXPECT_EQ(runAsUser(), "-1 ");
  EXPECT_EQ(readFile(db), before) << "the store must be left as it was";

  ASSERT_EQ(::chown(folder.c_str(), user->uid, user->gid), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
  // With the folder owned by the account and writable, the corrupt store is reset and the key is
  // simply missing, so the tool prints -8.
  EXPECT_EQ(runAsUser(), "-8 ");
  expectSoundStore(db);
}

}  // namespace
