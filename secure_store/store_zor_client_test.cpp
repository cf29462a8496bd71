/*
 * Tests StoreZorClient against stores written by the independent Python writer in a temporary
 * folder, with root as the console user. Each fixture test clears the library's process keys
 * before and after, so no cached key carries over between tests. The cases cover delivery of both
 * credentials, partial or empty stores, use without a reference, a store path that is a symlink,
 * and the default store path for the zovtest account.
 */
#include "secure_store/store_zor_client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/console_user.h"
#include "secure_store/tests/store_fixture.h"
#include "secure_store/zor_api.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace {

using zor::testing::kDomain;
using zor::testing::kSub;
using zor::testing::writeWithPython;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;

class StoreClientTest : public ::testing::Test {
 protected:
  void SetUp() override { zor_forgetProcessKeysForTesting(); }
  void TearDown() override { zor_forgetProcessKeysForTesting(); }
  ScopedSettings settings_{"consoleUser=root\n"};
  TempDir dir_{"zov-store-client"};
  std::string db_ = dir_ / "zor.db";
};

TEST_F(StoreClientTest, StoredCredentialsAreDeliveredBoth) {
  // The two values use different writer modes, and the password is 33 bytes long.
  writeWithPython(db_, "root",
                  {{kDomain, kSub, "ProxyUsername", "proxy user", "key2"},
                   {kDomain, kSub, "ProxyPassword", "p@ss word with a long tail, 33+ b", "key1"}});
  StoreZorClient client(db_);
  ASSERT_TRUE(client.createLibRef());
  std::string user = "old", password = "old";
  EXPECT_TRUE(client.getProxyCredentials(user, password));
  EXPECT_EQ(user, "proxy user");
  EXPECT_EQ(password, "p@ss word with a long tail, 33+ b");
  EXPECT_TRUE(client.freeLibRef());
  EXPECT_TRUE(client.freeLibRef()) << "nothing left to free";
}

TEST_F(StoreClientTest, MissingValuesLeaveTheOutputsAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<zor::testing::WriterRow> rows;
    const char* expectedUser;
  };
  const Case cases[] = {
      {"NothingStored", {}, "old"},
      {"UserNameOnly", {{kDomain, kSub, "ProxyUsername", "only-user", "key1"}}, "only-user"}};
  for (const Case& c : cases) {
    ::unlink(db_.c_str());
    writeWithPython(db_, "root", c.rows);
    StoreZorClient client(db_);
    ASSERT_TRUE(client.createLibRef()) << c.name;
    std::string user = "old", password = "old";
    EXPECT_FALSE(client.getProxyCredentials(user, password)) << c.name;
    EXPECT_EQ(user, c.expectedUser) << c.name;
    EXPECT_EQ(password, "old") << c.name;
  }
}

TEST_F(StoreClientTest, WithoutAReferenceNothingIsReadOrCreated) {
  StoreZorClient client(db_);
  std::string user = "old", password = "old";
  EXPECT_FALSE(client.getProxyCredentials(user, password));
  EXPECT_TRUE(client.freeLibRef());
  // Without createLibRef, no store file is created at this path.
  EXPECT_FALSE(std::filesystem::exists(db_));
}

TEST_F(StoreClientTest, RefusedStoreFailsTheCreation) {
  // The store path is a symlink to a system file. createLibRef refuses it, and freeLibRef then has
  // nothing to free.
  ASSERT_EQ(::symlink("/etc/hostname", db_.c_str()), 0);
  StoreZorClient client(db_);
  EXPECT_FALSE(client.createLibRef());
  EXPECT_TRUE(client.freeLibRef());
}

TEST(StoreDefaultPath, IsTheConsoleUsersDataFolderNeverHome) {
  const auto user = zov::platform::lookupUser("zovtest");
  ZOV_REQUIRE(user.has_value(), "no zovtest account");
  ScopedSettings settings("consoleUser=zovtest\n");
  std::string path;
  // A null path gives the console user's data folder under their home; a given path comes back
  // unchanged.
  ASSERT_EQ(zor_getDefaultPrefsFilePath(nullptr, path), 0);
  EXPECT_EQ(path, user->home + "/.local/share/Tavix/QUBO/zor.db");
  ASSERT_EQ(zor_getDefaultPrefsFilePath("/given/zor.db", path), 0);
  EXPECT_EQ(path, "/given/zor.db");
}

}  // namespace
