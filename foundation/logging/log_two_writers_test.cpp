#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging/log_level.h"
#include "foundation/logging/log_pruning.h"
#include "foundation/logging/log_target_default.h"
#include "foundation/logging/log_target_registry.h"
#include "foundation/logging/tests/log_test_support.h"
#include "platform/console_user.h"
#include "platform/settings.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace qubo {
namespace {

using zov::testing::readLines;
using zov::testing::spawnSelf;
using zov::testing::TempDir;
using zov::testing::waitChild;
using zov::testing::writeFile;

constexpr int kThreads = 8;
constexpr int kLinesPerThread = 3500;  // 2 x 8 x 3500 lines of ~230 bytes: past the 10 MiB limit once

// One writer process: waits at the gate (descriptor 3), then its threads log numbered lines through
// one target. Every line carries its own time stamp, one second after the process's previous one, so
// the 900-second size check runs every few hundred lines while both processes write.
int writerMain(const std::vector<std::string>& args) {
  const std::string& folder = args.at(0);
  const std::string& tag = args.at(1);
  const uint64_t firstSecond = std::stoull(args.at(2));
  char ignored;
  while (::read(3, &ignored, 1) > 0) {
  }
  LogTargetDefault target("PAIR");
  if (!target.configure("ZOV.log", folder.c_str())) return 2;
  auto& registry = LogTargetRegistry::getInstance();
  if (!registry.registerTarget(&target)) return 3;
  std::atomic<uint64_t> seconds{firstSecond};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string padding(180, 'x');
      for (int i = 0; i < kLinesPerThread; ++i) {
        const std::string message = tag + "-" + std::to_string(t) + "-" + std::to_string(i) + "-" + padding;
        registry.dispatchFormatted("PAIR", kLogInfo, "", tag.c_str(), "", "", "", "", message.c_str(),
                                   seconds.fetch_add(1) * 1000);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return registry.unregisterTarget(&target) ? 0 : 4;
}

// The user's copy and root's copy of the installer write one log at the same time, each with several
// threads, across a rotation: every line must be found exactly once, whole, in the copy or the log.
class TwoWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    ZOV_REQUIRE(::geteuid() == 0, "needs root");
    user_ = zov::platform::lookupUser(std::string("zovtest"));
    ZOV_REQUIRE(user_, "needs the zovtest account (scripts/setup-test-env.sh)");
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    folder_ = dir_ / "logs";
    std::filesystem::create_directory(folder_);
    ASSERT_EQ(::chown(folder_.c_str(), user_->uid, user_->gid), 0);
    ASSERT_EQ(::chmod(folder_.c_str(), 0700), 0);
    // Both writers read these settings (no console user: no marker file of the machine applies).
    const std::string settings = dir_ / "zov.conf";
    writeFile(settings, "consoleUser=zov-no-such-account\n", 0644);
    if (const char* previous = std::getenv("ZOV_CONFIG")) previousConfig_ = previous;
    ::setenv("ZOV_CONFIG", settings.c_str(), 1);
  }
  void TearDown() override {
    if (previousConfig_.empty()) {
      ::unsetenv("ZOV_CONFIG");
    } else {
      ::setenv("ZOV_CONFIG", previousConfig_.c_str(), 1);
    }
    zov::platform::Settings::reload();
  }

  TempDir dir_{"zov-writers"};
  std::optional<zov::platform::UserAccount> user_;
  std::string folder_;
  std::string previousConfig_;
};

TEST_F(TwoWriters, EveryLineExactlyOnceAcrossARotation) {
  int gate[2];
  ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
  const std::string firstSecond = std::to_string(::time(nullptr));
  const pid_t asUser = spawnSelf("writer", {folder_, "U", firstSecond}, "zovtest", gate[0]);
  const pid_t asRoot = spawnSelf("writer", {folder_, "R", firstSecond}, nullptr, gate[0]);
  ::close(gate[0]);
  ::close(gate[1]);
  ASSERT_GT(asUser, 0);
  ASSERT_GT(asRoot, 0);
  EXPECT_EQ(waitChild(asUser, std::chrono::seconds(300)), 0);
  EXPECT_EQ(waitChild(asRoot, std::chrono::seconds(300)), 0);

  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    files.push_back(entry.path().filename());
  }
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u) << "one rotated copy beside the log";
  EXPECT_TRUE(isLogBackupName(files[0], "ZOV", "log")) << files[0];
  EXPECT_EQ(files[1], "ZOV.log");

  const std::regex shape(
      R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d:\d{3} \| \[INFO\] \|  \| ([UR]) \|  \|  \|  \|  \| \d+ \| )"
      R"(([UR])-(\d+)-(\d+)-x{180})");
  std::map<std::string, int> seen;
  size_t torn = 0;
  for (const auto& file : files) {
    for (const auto& line : readLines(folder_ + "/" + file)) {
      std::smatch match;
      if (!std::regex_match(line, match, shape) || match[1] != match[2]) {
        if (++torn <= 3) ADD_FAILURE() << "torn or mixed line: " << line.substr(0, 200);
        continue;
      }
      ++seen[match[2].str() + "-" + match[3].str() + "-" + match[4].str()];
    }
  }
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kThreads * kLinesPerThread)) << "lines lost";
  size_t repeated = 0;
  for (const auto& [id, count] : seen) repeated += count != 1;
  EXPECT_EQ(repeated, 0u);

  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/ZOV.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user_->uid) << "the log in the user's folder is the user's, whoever made it";
  const key_t key = ::ftok((folder_ + "/ZOV.log").c_str(), 11);
  EXPECT_LT(::semget(key, 0, 0), 0) << "the last writer to leave removes the lock";
}

const zov::testing::ChildRoles kRoles{{"writer", &writerMain}};

}  // namespace
}  // namespace qubo
