/*
 * Exercises the store API against stores in temporary folders. Most stores are written first by an
 * independent Python writer, with per-row modes key1, key2 or plain, and read back through
 * readValue. The tests cover: folder modes and schema on a fresh path, the buffer-size protocol,
 * argument checks, literal binding of SQL-hostile texts, deletes, handling of undecryptable values
 * with real and degraded keys, the file-owner check, refusal of a symbolic link, creation on
 * several threads, and keeping values out of the log.
 */
#include "secure_store/zor_api.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/user_logs_folder.h"
#include "platform/console_user.h"
#include "secure_store/opd_database.h"
#include "secure_store/store_logger.h"
#include "secure_store/tests/store_fixture.h"
#include "testing/temp_dir.h"

namespace {

using zor::testing::expectSoundStore;
using zor::testing::queryText;
using zor::testing::readValue;
using zor::testing::rowCount;
using zor::testing::WriterRow;
using zor::testing::writeWithPython;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;

using zor::testing::kDomain;
using zor::testing::kSub;

// Process keys are forgotten before and after each test, so keys derived under one test's settings
// never serve the next.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { zor_forgetProcessKeysForTesting(); }
  void TearDown() override {
    if (ref_ != nullptr) {
      // The reference is freed with EXPECT, so a session that fails to close fails the test.
      EXPECT_EQ(zor_freeLibRef(&ref_), 0);
    }
    zor_forgetProcessKeysForTesting();
  }
  // Stores the reference in ref_ so that TearDown releases it even when a test stops early.
  ZORLibStruct* open() {
    ref_ = zor_createLibRef(db_.c_str());
    return ref_;
  }

  ScopedSettings settings_{"consoleUser=root\nstoreBusyTimeoutMs=50\nstoreBusyRetryDelayMs=20\n"};
  TempDir dir_{"zov-store"};
  // Neither the store folders nor the file exist yet; the first test shows that creation makes
  // them.
  std::string db_ = dir_ / "Tavix/QUBO/zor.db";
  ZORLibStruct* ref_ = nullptr;
};

// A fresh path yields folders at 0700 and the file at 0600, the exact schema of both tables, no
// rows, and -8 for any key.
TEST_F(StoreTest, FreshPathMakesPrivateFoldersAndTheSchema) {
  ASSERT_NE(open(), nullptr);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "Tavix/QUBO").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat(db_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  expectSoundStore(db_);
  EXPECT_EQ(
      queryText(db_, "SELECT sql FROM sqlite_master WHERE name='zor_data'"),
      "CREATE TABLE zor_data ( domain varchar(25), subDomain varchar(25), key varchar(100), value TEXT, "
      "PRIMARY KEY (domain, subDomain, key) )");
  EXPECT_EQ(queryText(db_, "SELECT sql FROM sqlite_master WHERE name='zor_meta'"),
            "CREATE TABLE zor_meta ( key varchar(25), value TEXT, constraint pk PRIMARY KEY (key) )");
  EXPECT_EQ(rowCount(db_), "0");
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyUsername").code, -8);
}

// The stored file is first made 0644 to show that opening narrows it back to 0600.
TEST_F(StoreTest, ValuesOfTheIndependentWriterReadBack) {
  std::filesystem::create_directories(dir_ / "Tavix/QUBO");
  writeWithPython(db_, "root",
                  {{kDomain, kSub, "ProxyUsername", "alice", "key1"},
                   {kDomain, kSub, "ProxyPassword", "s3cr3t pass, 17 b", "key2"},
                   {kDomain, kSub, "Note", "kept as text", "plain"},
                   {kDomain, kSub, "Empty", "", "plain"}});
  ::chmod(db_.c_str(), 0644);
  ASSERT_NE(open(), nullptr);
  struct stat info {};
  ASSERT_EQ(::stat(db_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u) << "the mode is reset before the open";

  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyUsername").value, "alice");
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyPassword").value, "s3cr3t pass, 17 b");
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "Note", false).value, "kept as text");
  const auto stored = readValue(ref_, kDomain, kSub, "ProxyUsername", false);
  EXPECT_EQ(stored.value.size(), 32u) << "upper-case hex of one block";
  EXPECT_EQ(stored.value.find_first_not_of("0123456789ABCDEF"), std::string::npos);

  uint32_t size = 0;
  // An empty value has length 0, so the size query reports 0 + 1 = 1.
  EXPECT_EQ(zor_getValueForKey(ref_, kDomain, kSub, "Empty", nullptr, &size, true), 0);
  EXPECT_EQ(size, 1u) << "an empty stored value is not decrypted";

  // Exactly the value's length is too small; the needed size comes back.
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  char* data = buffer;
  size = 5;
  EXPECT_EQ(zor_getValueForKey(ref_, kDomain, kSub, "ProxyUsername", &data, &size, true), -4);
  EXPECT_EQ(size, 6u);
  // A -4 result must not write into the caller's buffer.
  EXPECT_EQ(buffer[0], 'x');
  size = sizeof buffer;
  EXPECT_EQ(zor_getValueForKey(ref_, kDomain, kSub, "ProxyUsername", &data, &size, true), 0);
  EXPECT_EQ(std::string(buffer, sizeof buffer), std::string("alice") + std::string(11, '\0'));
}

// Every case fails the checks before any database work and returns -3. Freeing a null reference
// still reports 0.
TEST_F(StoreTest, ArgumentsAreCheckedBeforeTheDatabase) {
  ASSERT_NE(open(), nullptr);
  uint32_t size = 0;
  char* nullBuffer = nullptr;
  struct Case {
    const char* name;
    ZORLibStruct* ref;
    const char* domain;
    const char* sub;
    const char* key;
    char** buffer;
    uint32_t* size;
  };
  const Case cases[] = {{"NullRef", nullptr, kDomain, kSub, "k", nullptr, &size},
                        {"NullDomain", ref_, nullptr, kSub, "k", nullptr, &size},
                        {"EmptyDomain", ref_, "", kSub, "k", nullptr, &size},
                        {"EmptySubDomain", ref_, kDomain, "", "k", nullptr, &size},
                        {"EmptyKey", ref_, kDomain, kSub, "", nullptr, &size},
                        {"NullSize", ref_, kDomain, kSub, "k", nullptr, nullptr},
                        {"BufferPointerNull", ref_, kDomain, kSub, "k", &nullBuffer, &size}};
  for (const Case& c : cases) {
    EXPECT_EQ(zor_getValueForKey(c.ref, c.domain, c.sub, c.key, c.buffer, c.size, true), -3) << c.name;
  }
  ZORLibStruct* none = nullptr;
  EXPECT_EQ(zor_freeLibRef(&none), 0);
}

// Each hostile text is used as domain, sub-domain and key all at once. Reading each row back
// literally shows the texts are bound and never spliced into SQL.
TEST_F(StoreTest, HostileTextsAreStoredAndReadLiterally) {
  std::filesystem::create_directories(dir_ / "Tavix/QUBO");
  const std::vector<std::string> hostile = {"it's", "'; DELETE FROM zor_data; --", "' OR '1'='1",
                                            "\"quoted\"", "x'); DROP TABLE zor_meta; --"};
  std::vector<WriterRow> rows = {{kDomain, kSub, "ProxyUsername", "bystander", "key1"}};
  for (const auto& text : hostile) rows.push_back({text, text, text, "value of " + text, "key1"});
  writeWithPython(db_, "root", rows);
  ASSERT_NE(open(), nullptr);
  for (const auto& text : hostile) {
    EXPECT_EQ(readValue(ref_, text, text, text).value, "value of " + text) << text;
  }
  EXPECT_EQ(readValue(ref_, "' OR '1'='1", kSub, "ProxyUsername").code, -8)
      << "an injected filter finds nothing";

  // The store's own writes and deletes bind the texts too: the Python side reads them back unchanged.
  EXPECT_EQ(opd_setValueWithFields(ref_->session, "d'x", "s'; --", "k\"'", "v'); DROP TABLE zor_data; --"),
            0);
  // In SQL a doubled quote stands for one quote, so this filter matches the domain d'x.
  EXPECT_EQ(queryText(db_, "SELECT value FROM zor_data WHERE domain='d''x'"), "v'); DROP TABLE zor_data; --");
  EXPECT_EQ(opd_deleteRecordWithFields(ref_->session, "'; DELETE FROM zor_data; --",
                                       "'; DELETE FROM zor_data; --", "'; DELETE FROM zor_data; --"),
            0);
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyUsername").value, "bystander");
  EXPECT_EQ(rowCount(db_), std::to_string(hostile.size() + 1)) << "only the crafted row went";
  std::vector<zorData> records;
  EXPECT_EQ(opd_getRecordsWithFields(ref_->session, {"value FROM zor_meta --"}, kDomain, kSub, "k", records),
            10)
      << "column names come from a fixed list";
}

// Three rows are written and the empty-key delete removes D/S/a and D/S/b, leaving D/T/a as the
// only row.
TEST_F(StoreTest, DeleteWithEmptyKeyRemovesTheWholeSubDomain) {
  ASSERT_NE(open(), nullptr);
  for (const char* key : {"a", "b"}) ASSERT_EQ(opd_setValueWithFields(ref_->session, "D", "S", key, "v"), 0);
  ASSERT_EQ(opd_setValueWithFields(ref_->session, "D", "T", "a", "v"), 0);
  EXPECT_EQ(opd_deleteRecordWithFields(ref_->session, "D", "S", ""), 0);
  EXPECT_EQ(rowCount(db_), "1");
  EXPECT_EQ(opd_verifyDbWritable(ref_->session), 0);
  // The writability check must leave no row behind in DummyDomain.
  EXPECT_EQ(queryText(db_, "SELECT count(*) FROM zor_data WHERE domain='DummyDomain'"), "0");
}

// The plain hex text decrypts with neither real key, so the first read deletes the record and the
// second finds nothing.
TEST_F(StoreTest, UndecryptableValueIsDeletedWhenBothKeysAreReal) {
  std::filesystem::create_directories(dir_ / "Tavix/QUBO");
  writeWithPython(db_, "root",
                  {{kDomain, kSub, "ProxyPassword", "00112233445566778899AABBCCDDEEFF", "plain"}});
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyPassword").code, -10);
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyPassword").code, -8);
}

// A machine whose serial number cannot be read: key1 is missing and key2 made with "EmptyValue".
TEST_F(StoreTest, DegradedKeysDecryptWithKey2AndKeepAnUndecryptableValue) {
  // The fake machine tree holds only one network interface's files, so key inputs come from this
  // tree and not from the host.
  TempDir machine("zov-machine");
  const std::string nic = machine / "sys/class/net/eth0";
  std::filesystem::create_directories(nic + "/device");
  zov::testing::writeFile(nic + "/type", "1\n");
  zov::testing::writeFile(nic + "/addr_assign_type", "0\n");
  zov::testing::writeFile(nic + "/ifindex", "2\n");
  zov::testing::writeFile(nic + "/address", "52:54:00:12:34:56\n");
  ScopedSettings settings("consoleUser=root\nmachineFactsRoot=" + machine.path() + "\n");
  std::filesystem::create_directories(dir_ / "Tavix/QUBO");
  // The writer is pointed at the same fake tree, so it encrypts with the same degraded key2.
  writeWithPython(db_, "root",
                  {{kDomain, kSub, "ProxyUsername", "bob", "key2"},
                   {kDomain, kSub, "ProxyPassword", "00112233445566778899AABBCCDDEEFF", "plain"}},
                  machine.path());
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyUsername").value, "bob");
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyPassword").code, -10);
  // Degraded keys keep the record, so both rows are still present afterwards.
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyPassword").code, -10) << "the record is kept";
  EXPECT_EQ(rowCount(db_), "2");
}

// The file is handed to the test account, so its owner differs from the user the keys were derived
// for. The read returns -1 and the row survives.
TEST_F(StoreTest, StoreOfAnotherUserIsNotReadAndNothingIsDeleted) {
  std::filesystem::create_directories(dir_ / "Tavix/QUBO");
  writeWithPython(db_, "root",
                  {{kDomain, kSub, "ProxyPassword", "00112233445566778899AABBCCDDEEFF", "plain"}});
  const auto other = zov::platform::lookupUser("zovtest");
  ASSERT_TRUE(other);
  ASSERT_EQ(::chown(db_.c_str(), other->uid, other->gid), 0);
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyPassword").code, -1);
  EXPECT_EQ(rowCount(db_), "1");
}

// Creation fails when a symbolic link sits at the store path; both the link and its target keep
// their type, mode and content.
TEST_F(StoreTest, SymbolicLinkAtTheStoreIsRefusedAndItsTargetUntouched) {
  std::filesystem::create_directories(dir_ / "Tavix/QUBO");
  const std::string target = dir_ / "victim";
  zov::testing::writeFile(target, "precious", 0640);
  ASSERT_EQ(::symlink(target.c_str(), db_.c_str()), 0);
  EXPECT_EQ(open(), nullptr);
  struct stat info {};
  ASSERT_EQ(::lstat(db_.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(zov::testing::readFile(target), "precious");
}

// Eight threads each create, read and free their own reference against the same store; all eight
// must read the value.
TEST_F(StoreTest, CreationsOnSeveralThreadsShareTheKeys) {
  std::filesystem::create_directories(dir_ / "Tavix/QUBO");
  writeWithPython(db_, "root", {{kDomain, kSub, "ProxyUsername", "carol", "key1"}});
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      ZORLibStruct* ref = zor_createLibRef(db_.c_str());
      if (ref != nullptr && readValue(ref, kDomain, kSub, "ProxyUsername").value == "carol") ++good;
      zor_freeLibRef(&ref);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 8);
}

// The user name and password are made unique with the pid and the time, so finding them can only
// mean the log holds the value.
TEST_F(StoreTest, NoValueReachesTheLogEvenAtTrace) {
  std::filesystem::create_directories(dir_ / "Tavix/QUBO");
  const std::string user = "user-" + std::to_string(::getpid()),
                    password = "pw-" + std::to_string(::time(nullptr));
  writeWithPython(
      db_, "root",
      {{kDomain, kSub, "ProxyUsername", user, "key1"}, {kDomain, kSub, "ProxyPassword", password, "key2"}});
  ASSERT_NE(open(), nullptr);
  zor::Logger::instance().init(6, nullptr, nullptr);
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyUsername").value, user);
  EXPECT_EQ(readValue(ref_, kDomain, kSub, "ProxyPassword").value, password);
  std::string folder;
  ASSERT_TRUE(qubo::getUserLogsFolder(&folder));
  const std::string log = zov::testing::readFile(folder + "/Pelvo.log");
  EXPECT_NE(log.find("decrypted using a1 in zor_getValueForKey"), std::string::npos)
      << "trace lines are written";
  EXPECT_EQ(log.find(user), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos);
}

}  // namespace
