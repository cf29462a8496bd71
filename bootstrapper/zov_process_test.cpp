// The installer program as a process: its standard error lines, its exit status, its locks as another
// process sees them, and its log. These runs use the console user's log file and the machine's
// System V keys of a private folder, so this program runs alone (SERIAL).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bootstrapper/tests/core_test_support.h"
#include "foundation/locks/lock_probes.h"
#include "foundation/locks/simple_lock.h"
#include "foundation/locks/slot_semaphore.h"
#include "platform/console_user.h"
#include "platform/named_semaphore.h"
#include "testing/lock_key_folder.h"
#include "testing/services/nginx_server.h"
#include "testing/services/run_command.h"

extern char** environ;

namespace zov::testing {
namespace {

constexpr uint32_t kBootstrapperLockId = 0x232AEA8;
constexpr uint32_t kZovLockId = 0x4394AC9D;
constexpr uint32_t kDeploymentLockId = 0x7D026448;

const char* const kStartLine = "Starting Installer...\n";
// What the user instance exits with when sudo refuses to run its root copy (the original platform's
// "authorisation denied" status, -60005, as a process sees its low byte).
constexpr int kAuthorizationDeniedStatus = -60005 & 0xFF;

// The installer started in the background, standard error to a file.
class InstallerProcess {
 public:
  InstallerProcess(const std::vector<std::string>& argv, const std::string& stderrPath)
      : stderrPath_(stderrPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> pointers;
    for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    if (::posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~InstallerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status, or -1 when it did not end within `timeout` (it is then killed).
  int wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  std::string standardError() const { return readFile(stderrPath_); }
  bool started() const { return pid_ > 0; }

 private:
  std::string stderrPath_;
  pid_t pid_ = -1;
};

class ZovProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = zov::platform::lookupUser("zovtest");
    if (!user_) GTEST_SKIP() << "no zovtest account (scripts/setup-test-env.sh)";
    settings_ = std::make_unique<ScopedSettings>("consoleUser = zovtest\nrootPrefix = " + (work_ / "root") +
                                                 "\nlockKeyFolder = " + lockDir_.path() +
                                                 "\nlauncherSemaphore = " + launcherSemaphore() + "\n");
    logPath_ = user_->home + "/.local/state/TavixDownload/ZOV.log";
    logStart_ = readFile(logPath_).size();
  }
  // A run that a test killed never left the log's lock; no run of the test is alive any more.
  void TearDown() override {
    if (user_) zov::testing::removeSemaphoreSetsKeyedOn(user_->home + "/.local/state/TavixDownload");
  }

  // A copy of the built bundle at `folder` (below the work folder) whose package service answers
  // every request with 404; returns its executable.
  std::string installBundle(const std::string& folder) {
    std::string target = work_ / folder;
    runCommandOrThrow({"mkdir", "-p", target});
    runCommandOrThrow({"cp", "-a", builtBundle(), target + "/"});
    const std::string productInfo = target + "/ZOV.app/Contents/Resources/productInfo.xml";
    std::string text = readFile(productInfo);
    const size_t open = text.find("<packageserviceurl>") + std::string("<packageserviceurl>").size();
    text.replace(open, text.find("</packageserviceurl>") - open, service().httpUrl() + "/applications");
    writeFile(productInfo, text);
    return target + "/ZOV.app/Contents/MacOS/ZOV";
  }

  NginxServer& service() {
    if (!service_) {
      NginxOptions options;
      options.documentRoot = emptySite_.path();
      service_ = std::make_unique<NginxServer>(options);
    }
    return *service_;
  }

  static std::string builtBundle() {
    std::string executable = ZOV_EXECUTABLE;
    return executable.substr(0, executable.size() - std::string("/Contents/MacOS/ZOV").size());
  }

  // The launcher's signal of this test's runs, apart from every other installer's on the machine.
  std::string launcherSemaphore() const { return "/zov-process-" + std::to_string(::getpid()); }

  // What the runs of this test added to ZOV.log.
  std::string newLog() const { return readFile(logPath_).substr(logStart_); }

  TempDir work_{"zov-process"};
  zov::testing::LockKeyFolder lockDir_;
  TempDir emptySite_{"zov-empty-site"};
  std::unique_ptr<NginxServer> service_;
  std::optional<zov::platform::UserAccount> user_;
  std::unique_ptr<ScopedSettings> settings_;
  std::string logPath_;
  size_t logStart_ = 0;
};

TEST_F(ZovProcessTest, RootSilentRunPrintsItsResultAndExitsWithTheSessionCode) {
  std::string executable = installBundle("Downloads");
  InstallerProcess run({executable, "--mode=silent"}, work_ / "stderr");
  ASSERT_TRUE(run.started());
  // The package service has no applications XML: the download ends with 213 (invalid URL).
  EXPECT_EQ(run.wait(), 213);
  EXPECT_EQ(run.standardError(), std::string(kStartLine) +
                                     "Some error occured during installation. Instalaltion Cannot continue\n"
                                     "Installer returning with erro code 213\n");

  std::string log = newLog();
  size_t position = 0;
  for (const char* line :
       {"****************Starting ZOV workflow*******************", "ZOV launched in LEGACY mode",
        "Workflow state 0 -> 5", "NXDC System requirements check passed", "Workflow state 5 -> 2",
        "Bootstrap ZOV is successful", "Workflow state 2 -> 4", "Bootstrapper Lock acquired",
        "Workflow state 4 -> 3", "ZOV Lock acquired", "Workflow state 3 -> 6", "Workflow state 6 -> 7",
        "Workflow state 7 -> 17", "****************Closing ZOV workflow*******************"}) {
    size_t found = log.find(line, position);
    ASSERT_NE(found, std::string::npos) << "missing or out of order in ZOV.log: " << line << "\n" << log;
    position = found;
  }
}

TEST_F(ZovProcessTest, RunFromTheClientsUtilitiesFolderPrintsOnlyTheStartLineAndExits255) {
  std::string executable = installBundle("root/opt/Tavix Nimbrel/Installer");
  InstallerProcess run({executable, "--mode=silent"}, work_ / "stderr");
  EXPECT_EQ(run.wait(), 255);
  EXPECT_EQ(run.standardError(), kStartLine);
  EXPECT_NE(newLog().find("ZOV can not run from location: " + (work_ / "root/opt/Tavix Nimbrel")),
            std::string::npos);
}

TEST_F(ZovProcessTest, InstanceLocksAreHeldDuringTheRunAndFreeAfterIt) {
  // Another installer's deployment lock keeps the run waiting in its deployment-lock state, after it
  // has taken its own two locks; a window run retries there instead of ending.
  auto deployment = std::make_unique<qubo::SimpleLock>(kDeploymentLockId);
  ASSERT_TRUE(deployment->tryLock());
  std::string executable = installBundle("Downloads");
  InstallerProcess run({executable}, work_ / "stderr");
  ASSERT_TRUE(run.started());

  bool held = waitUntil(
      [] {
        qubo::SimpleLock bootstrapper(kBootstrapperLockId);
        return bootstrapper.isLockedElsewhere() && qubo::isSlotSemaphoreInUse(kZovLockId, 1);
      },
      std::chrono::seconds(20));
  EXPECT_TRUE(held) << "the bootstrapper and ZOV locks are held by the running installer";
  {
    qubo::SimpleLock bootstrapper(kBootstrapperLockId);
    EXPECT_FALSE(bootstrapper.tryLock());
    qubo::SlotSemaphore zov(kZovLockId, 1);
    EXPECT_FALSE(zov.tryAcquire());
  }

  deployment.reset();
  // Without a window the fatal download error is answered with a quit.
  EXPECT_EQ(run.wait(), 213);
  // Without a display the run prints the fatal screen's message after its start line.
  EXPECT_EQ(run.standardError().rfind(kStartLine, 0), 0u) << run.standardError();
  EXPECT_NE(run.standardError().find("There seems to be a problem with the download process."), std::string::npos)
      << run.standardError();
  qubo::SimpleLock bootstrapper(kBootstrapperLockId);
  EXPECT_TRUE(bootstrapper.tryLock());
  qubo::SlotSemaphore zov(kZovLockId, 1);
  EXPECT_TRUE(zov.tryAcquire());
  EXPECT_NE(newLog().find("Workflow state 6 -> 7"), std::string::npos);
}

TEST_F(ZovProcessTest, LauncherModeNeedsTheFirstArgument) {
  std::string executable = installBundle("Downloads");
  InstallerProcess launcher({executable, "--mode=nxdLauncher"}, work_ / "launcher");
  // The launcher waits for the end-of-update signal, then tries the client (not installed here) and
  // returns 1 whatever happened.
  zov::platform::NamedSemaphore signal;
  ASSERT_TRUE(signal.open(launcherSemaphore(), true, 0666, 0));
  ASSERT_TRUE(signal.post());
  signal.close();
  EXPECT_EQ(launcher.wait(), 1);
  EXPECT_EQ(launcher.standardError(), "");
  zov::platform::NamedSemaphore::unlink(launcherSemaphore());

  InstallerProcess root({executable, "--mode=silent", "--mode=nxdLauncher"}, work_ / "root-stderr");
  root.wait();
  EXPECT_EQ(root.standardError().rfind(kStartLine, 0), 0u) << "a later --mode=nxdLauncher is no launcher";
}

TEST_F(ZovProcessTest, UserInstanceOfAnUpdateRemovesItsBundleEvenWhenTheRelaunchFails) {
  std::string executable = installBundle("user/Downloads");
  runCommandOrThrow({"chown", "-R", "zovtest:", work_ / "user"});
  ::chmod(work_.path().c_str(), 0755);
  std::string bundle = work_ / "user/Downloads/ZOV.app";

  // sudo has no rule for the test account: it refuses without asking, and the root copy never runs.
  CommandResult plain = runCommand({"runuser", "-u", "zovtest", "--", "env", "-u", "ZOV_CONFIG", executable});
  EXPECT_EQ(plain.exitCode, kAuthorizationDeniedStatus) << plain.output;
  EXPECT_EQ(plain.output.find(kStartLine), std::string::npos) << plain.output;
  struct stat info {};
  EXPECT_EQ(::stat(bundle.c_str(), &info), 0) << "only an update removes the bundle";

  CommandResult update =
      runCommand({"runuser", "-u", "zovtest", "--", "env", "-u", "ZOV_CONFIG", executable, "--mode=update"});
  EXPECT_EQ(update.exitCode, kAuthorizationDeniedStatus) << update.output;
  EXPECT_NE(::stat(bundle.c_str(), &info), 0) << "the bundle is gone after an update run";
  EXPECT_EQ(::stat((work_ / "user/Downloads").c_str(), &info), 0) << "its folder stays";
}

TEST_F(ZovProcessTest, UpdateRunOfABareExecutableRemovesOnlyThatFile) {
  runCommandOrThrow({"mkdir", "-p", work_ / "bare"});
  runCommandOrThrow({"cp", std::string(ZOV_EXECUTABLE), work_ / "bare/ZOV"});
  writeFile(work_ / "bare/neighbour.txt", "stays");
  runCommandOrThrow({"chown", "-R", "zovtest:", work_ / "bare"});
  ::chmod(work_.path().c_str(), 0755);
  CommandResult update = runCommand(
      {"runuser", "-u", "zovtest", "--", "env", "-u", "ZOV_CONFIG", work_ / "bare/ZOV", "--mode=update"});
  EXPECT_EQ(update.exitCode, kAuthorizationDeniedStatus) << update.output;
  struct stat info {};
  EXPECT_NE(::stat((work_ / "bare/ZOV").c_str(), &info), 0);
  EXPECT_EQ(readFile(work_ / "bare/neighbour.txt"), "stays");
}

}  // namespace
}  // namespace zov::testing
