// Runs against the real home of the zovtest account, which it makes the console user; the executable
// is serial so no other test sees its marker files. Everything it puts there is removed again.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/logging/log_level.h"
#include "foundation/logging/log_target_default.h"
#include "foundation/logging/log_target_registry.h"
#include "foundation/logging/tests/log_test_support.h"
#include "foundation/logging/user_logs_folder.h"
#include "platform/console_user.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace qubo {
namespace {

using zov::testing::readLines;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::writeFile;

// Makes the zovtest account the console user through ScopedSettings and finds its Logs folder.
// Every file a test claims with own() is removed in TearDown, before the settings are undone.
class ConsoleUserLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOV_REQUIRE(::geteuid() == 0, "needs root");
    ZOV_REQUIRE(zov::platform::lookupUser(std::string("zovtest")), "needs the zovtest account");
    // Held through a pointer so it is made only after both preconditions pass. It is reset in
    // TearDown only after the claimed files are gone.
    settings_ = std::make_unique<ScopedSettings>("consoleUser=zovtest\n");
    ASSERT_TRUE(getUserLogsFolder(&logs_));
  }
  void TearDown() override {
    // remove on a path that was never created just returns false, so a test that stops before
    // making its file still cleans up.
    for (const auto& path : made_) std::filesystem::remove(path);
    settings_.reset();
  }
  // A file in the user's Logs folder that this test owns; none of that name may exist before.
  std::string own(const std::string& name) {
    const std::string path = logs_ + "/" + name;
    // This check only records a failure; the path is added to made_ either way.
    EXPECT_FALSE(std::filesystem::exists(path)) << path << " exists already";
    made_.push_back(path);
    return path;
  }

  std::unique_ptr<ScopedSettings> settings_;
  std::string logs_;
  std::vector<std::string> made_;
  // The pid in the stem keeps these names apart from files of other runs in the same home.
  const std::string stem_ = "zov-logging-test-" + std::to_string(::getpid());
  TempDir dir_{"zov-console"};
};

TEST_F(ConsoleUserLogs, LogsFolderIsTheUsersStateFolder) {
  const auto user = zov::platform::lookupUser(std::string("zovtest"));
  // The Logs folder must be .local/state under the account's home, and that folder must belong to
  // the account.
  EXPECT_EQ(logs_, user->home + "/.local/state");
  struct stat st {};
  ASSERT_EQ(::stat(logs_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user->uid);
}

TEST_F(ConsoleUserLogs, ConfigureWithoutFolderPutsTheFileThereForTheUser) {
  const std::string path = own(stem_ + ".log");
  LogTargetDefault target("CONSOLE");
  // A bare name with an empty folder puts the file in the console user's Logs folder, and the file
  // created there must be owned by that user.
  ASSERT_TRUE(target.configure((stem_ + ".log").c_str(), ""));
  EXPECT_EQ(target.filePath(), path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, zov::platform::lookupUser(std::string("zovtest"))->uid);
}

TEST_F(ConsoleUserLogs, OpenWithoutConfigureUsesTheDefaultNameThere) {
  // A real QUBO.log would be claimed by own() and deleted in TearDown, so the test skips instead.
  if (std::filesystem::exists(logs_ + "/QUBO.log")) GTEST_SKIP() << "QUBO.log exists already";
  own("QUBO.log");
  LogTargetDefault target("DEFAULT");
  // open() without configure falls back to the default name QUBO.log in that folder.
  EXPECT_TRUE(target.open());
  EXPECT_EQ(target.filePath(), logs_ + "/QUBO.log");
  target.close();
}

TEST_F(ConsoleUserLogs, TraceMarkerLetsTraceLinesThrough) {
  // The <stem>.trace marker in the Logs folder counts even though the log itself goes to the
  // temporary folder.
  writeFile(own(stem_ + ".trace"), "", 0644);
  LogTargetDefault target("MARKED");
  ASSERT_TRUE(target.configure((stem_ + ".log").c_str(), dir_.path().c_str()));
  EXPECT_EQ(target.getLevel(), kLogInfo) << "markers apply when the level is set";
  // The marker turns a requested INFO into TRACE, so the trace line below passes and is the only
  // line in the file.
  target.setLevel(kLogInfo);
  EXPECT_EQ(target.getLevel(), kLogTrace);
  ASSERT_TRUE(LogTargetRegistry::getInstance().registerTarget(&target));
  Logger("MARKED").trace("now visible");
  LogTargetRegistry::getInstance().unregisterTarget(&target);
  const auto lines = readLines(target.filePath());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[TRACE]"), std::string::npos);
}

TEST_F(ConsoleUserLogs, OwnDebugMarkerWinsOverRvkTrace) {
  // A real rvk.trace would be deleted in TearDown, so the test skips rather than touch it.
  if (std::filesystem::exists(logs_ + "/rvk.trace")) GTEST_SKIP() << "rvk.trace exists already";
  writeFile(own(stem_ + ".debug"), "", 0644);
  writeFile(own("rvk.trace"), "", 0644);
  LogTargetDefault target("BOTH");
  ASSERT_TRUE(target.configure((stem_ + ".log").c_str(), dir_.path().c_str()));
  // With both markers present, the target's own .debug decides: INFO becomes DEBUG rather than
  // TRACE, while an explicit TRACE request is kept as asked.
  target.setLevel(kLogInfo);
  EXPECT_EQ(target.getLevel(), kLogDebug);
  target.setLevel(kLogTrace);
  EXPECT_EQ(target.getLevel(), kLogTrace);
}

TEST_F(ConsoleUserLogs, LevelSetBeforeConfigureLooksForTheDefaultNamesMarkers) {
  if (std::filesystem::exists(logs_ + "/QUBO.trace")) GTEST_SKIP() << "QUBO.trace exists already";
  // QUBO.trace is the marker of the default name, and it is in force while the target still
  // carries that name.
  writeFile(own("QUBO.trace"), "", 0644);
  LogTargetDefault target("EARLY");
  EXPECT_EQ(target.getLevel(), kLogTrace) << "the constructor sets 30 through the markers";
  ASSERT_TRUE(target.configure((stem_ + ".log").c_str(), dir_.path().c_str()));
  // After configure the stem has no marker, so INFO now stays INFO.
  target.setLevel(kLogInfo);
  EXPECT_EQ(target.getLevel(), kLogInfo);
}

}  // namespace
}  // namespace qubo
