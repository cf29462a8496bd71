/*
 * Tests makeUserLogsFolder against a private home that SetUp builds inside a temporary folder for
 * the zovtest account, and tests getUserLogsFolder with no console user. SetUp needs root and that
 * account. The tests check the owner and mode of newly made folders, that existing folders keep
 * their owner and mode, that a symbolic link in the home is not followed, and that a missing or
 * relative home fails.
 */
#include "foundation/logging/user_logs_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace qubo {
namespace {

using zov::platform::UserAccount;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;

// A private home for the zovtest account, so nothing touches the machine's real homes.
class UserLogsFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Root is needed because the home is chowned to the account below.
    ZOV_REQUIRE(::geteuid() == 0, "needs root");
    auto account = zov::platform::lookupUser(std::string("zovtest"));
    ZOV_REQUIRE(account, "needs the zovtest account (scripts/setup-test-env.sh)");
    user_ = *account;
    // The account's real home is swapped for one under the temporary folder.
    user_.home = dir_ / "home";
    std::filesystem::create_directory(user_.home);
    ASSERT_EQ(::chown(user_.home.c_str(), user_.uid, user_.gid), 0);
    // Lets accounts other than root pass through the temporary folder to reach the home.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }
  struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
  }

  TempDir dir_{"zov-home"};
  UserAccount user_;
};

TEST_F(UserLogsFolderTest, MakesTheFoldersForTheUserPrivately) {
  ::umask(022);
  std::string logs;
  ASSERT_TRUE(makeUserLogsFolder(user_, &logs));
  EXPECT_EQ(logs, user_.home + "/.local/state");
  for (const std::string& folder : {user_.home + "/.local", logs}) {
    const struct stat st = statOf(folder);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_uid, user_.uid) << folder;
    EXPECT_EQ(st.st_gid, user_.gid) << folder;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
  }
}

TEST_F(UserLogsFolderTest, ExistingFoldersAreLeftAsTheyAre) {
  // Made as root, so .local is owned by uid 0; the checks below show that it is neither chowned
  // nor chmodded.
  std::filesystem::create_directories(user_.home + "/.local/state");
  ASSERT_EQ(::chmod((user_.home + "/.local").c_str(), 0755), 0);
  std::string logs;
  ASSERT_TRUE(makeUserLogsFolder(user_, &logs));
  EXPECT_EQ(statOf(user_.home + "/.local").st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(user_.home + "/.local").st_uid, 0u);
}

TEST_F(UserLogsFolderTest, LinkPlantedInTheHomeIsNotFollowed) {
  const std::string elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  // The home's .local is a link to a folder outside it, so creating .local/state through it would
  // land in "elsewhere".
  ASSERT_EQ(::symlink(elsewhere.c_str(), (user_.home + "/.local").c_str()), 0);
  std::string logs = "untouched";
  EXPECT_FALSE(makeUserLogsFolder(user_, &logs));
  EXPECT_EQ(logs, "untouched");
  EXPECT_FALSE(std::filesystem::exists(elsewhere + "/state"));
}

TEST_F(UserLogsFolderTest, MissingHomeIsNotMade) {
  // A home that does not exist is not created.
  user_.home = dir_ / "no-home";
  std::string logs;
  EXPECT_FALSE(makeUserLogsFolder(user_, &logs));
  EXPECT_FALSE(std::filesystem::exists(user_.home));
  // A relative home is refused as well.
  user_.home = "relative/home";
  EXPECT_FALSE(makeUserLogsFolder(user_, &logs));
}

TEST(UserLogsFolderLookup, NoConsoleUserNoFolder) {
  // The settings name an account that does not exist, so getUserLogsFolder is expected to fail and
  // leave the path as it was.
  ScopedSettings settings("consoleUser=zov-no-such-account\n");
  std::string logs = "untouched";
  EXPECT_FALSE(getUserLogsFolder(&logs));
  EXPECT_EQ(logs, "untouched");
}

}  // namespace
}  // namespace qubo
