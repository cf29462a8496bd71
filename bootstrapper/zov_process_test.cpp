// The installer program as a process: its standard error lines, its exit status, its locks as another
// process sees them, and its log. These runs use the console user's log file and the machine's
// System V keys of a private folder, so this program runs alone (SERIAL).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "bootstrapper/tests/core_test_support.h"
#include "foundation/locks/lock_probes.h"
#include "foundation/locks/simple_lock.h"
#include "foundation/locks/slot_semaphore.h"
#include "platform/console_user.h"
#include "platform/named_semaphore.h"
#include "platform/privilege_elevation.h"
#include "testing/lock_key_folder.h"
#include "testing/services/loopback_port.h"
#include "testing/services/nginx_server.h"
#include "testing/services/run_command.h"
#include "testing/services/silent_listener.h"
#include "testing/precondition.h"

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
  pid_t pid() const { return pid_; }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

 private:
  std::string stderrPath_;
  pid_t pid_ = -1;
};

class ZovProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user_ = zov::platform::lookupUser("zovtest");
    ZOV_REQUIRE(user_, "no zovtest account (scripts/setup-test-env.sh)");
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

  // A copy of the built bundle at `folder` (below the work folder) whose package service is
  // `serviceUrl`, by default one that answers every request with 404; returns its executable.
  std::string installBundle(const std::string& folder, std::string serviceUrl = "") {
    std::string target = work_ / folder;
    runCommandOrThrow({"mkdir", "-p", target});
    runCommandOrThrow({"cp", "-a", builtBundle(), target + "/"});
    const std::string productInfo = target + "/ZOV.app/Contents/Resources/productInfo.xml";
    std::string text = readFile(productInfo);
    const size_t open = text.find("<packageserviceurl>") + std::string("<packageserviceurl>").size();
    if (serviceUrl.empty()) serviceUrl = service().httpUrl();
    text.replace(open, text.find("</packageserviceurl>") - open, serviceUrl + "/applications");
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

  // The work folder a run logged, once it is there ("" when it does not come).
  std::string loggedWorkFolder() const {
    const std::string prefix = "Work folder of this run: ";
    std::string folder;
    waitUntil(
        [&] {
          std::string log = newLog();
          size_t found = log.find(prefix);
          if (found == std::string::npos) return false;
          found += prefix.size();
          folder = log.substr(found, log.find('\n', found) - found);
          return true;
        },
        std::chrono::seconds(20));
    return folder;
  }

  // Whether the ZOV lock's set (keyed on this test's lock folder) exists.
  bool zovLockSetExists() const {
    const key_t key = ::ftok(lockDir_.path().c_str(), static_cast<int>(kZovLockId & 0xFF));
    return key != -1 && ::semget(key, 0, 0) != -1;
  }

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

// A service that never answers keeps the run in its download of the applications XML, after it has taken
// its two locks; a quit signal then ends it as a confirmed quit: the cancel's code, the locks free,
// no set and no work folder left behind.
struct QuitSignalCase {
  const char* name;
  int signal;
  bool silent;
};

void PrintTo(const QuitSignalCase& c, std::ostream* os) { *os << c.name; }

class ZovQuitSignalTest : public ZovProcessTest, public ::testing::WithParamInterface<QuitSignalCase> {};

TEST_P(ZovQuitSignalTest, MidDownloadCancelsAndLeavesNothingBehind) {
  const QuitSignalCase& c = GetParam();
  SilentListener silentService;
  std::string executable = installBundle("Downloads", silentService.url());
  std::vector<std::string> argv = {executable};
  if (c.silent) argv.push_back("--mode=silent");
  InstallerProcess run(argv, work_ / "stderr");
  ASSERT_TRUE(run.started());

  ASSERT_TRUE(waitUntil([&] { return silentService.bytesReceived() > 0; }, std::chrono::seconds(30)))
      << "the run asks the package service";
  const std::string workFolder = loggedWorkFolder();
  ASSERT_FALSE(workFolder.empty()) << newLog();
  struct stat info {};
  ASSERT_EQ(::stat(workFolder.c_str(), &info), 0) << workFolder;
  {
    qubo::SimpleLock bootstrapper(kBootstrapperLockId);
    EXPECT_FALSE(bootstrapper.tryLock()) << "the bootstrapper lock is held by the running installer";
    EXPECT_TRUE(qubo::isSlotSemaphoreInUse(kZovLockId, 1)) << "so is the ZOV lock";
  }

  run.signal(c.signal);
  EXPECT_EQ(run.wait(), 215) << run.standardError();
  EXPECT_NE(::stat(workFolder.c_str(), &info), 0) << "the work folder is gone: " << workFolder;
  EXPECT_FALSE(zovLockSetExists()) << "the ZOV lock's set is removed";
  qubo::SimpleLock bootstrapper(kBootstrapperLockId);
  EXPECT_TRUE(bootstrapper.tryLock());
  EXPECT_NE(newLog().find("Quit requested by signal " + std::to_string(c.signal)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, ZovQuitSignalTest,
                         ::testing::Values(QuitSignalCase{"TermInASilentRun", SIGTERM, true},
                                           QuitSignalCase{"InterruptInAWindowRun", SIGINT, false},
                                           QuitSignalCase{"HangUpInAWindowRun", SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZovProcessTest, QuitSignalEndsTheLauncherWithoutLaunchingAndRemovesItsSemaphore) {
  std::string executable = installBundle("Downloads");
  InstallerProcess launcher({executable, "--mode=nxdLauncher"}, work_ / "launcher");
  ASSERT_TRUE(launcher.started());
  const std::string semaphoreFile = "/dev/shm/sem." + launcherSemaphore().substr(1);
  struct stat info {};
  ASSERT_TRUE(waitUntil([&] { return ::stat(semaphoreFile.c_str(), &info) == 0; }, std::chrono::seconds(20)));
  launcher.signal(SIGTERM);
  EXPECT_EQ(launcher.wait(), 1);
  EXPECT_NE(::stat(semaphoreFile.c_str(), &info), 0) << "the launcher's semaphore is removed";
  EXPECT_NE(newLog().find("The wait for ZOV was cancelled: NXD is not launched"), std::string::npos);
}

// Without a window, a window run answers as a user who quits: a warning that has no Retry would
// otherwise keep it waiting for ever. The message goes to standard error.
struct WindowlessCase {
  const char* name;
  bool holdZovLock;     // another installer holds the ZOV lock
  bool serviceRefuses;  // nothing listens at the package service's address
  int expectedStatus;
  const char* expectedMessage;
};

void PrintTo(const WindowlessCase& c, std::ostream* os) { *os << c.name; }

class ZovWindowlessTest : public ZovProcessTest, public ::testing::WithParamInterface<WindowlessCase> {};

TEST_P(ZovWindowlessTest, WindowRunEndsWithTheScreensCodeAndMessage) {
  const WindowlessCase& c = GetParam();
  std::unique_ptr<qubo::SlotSemaphore> zovLock;
  if (c.holdZovLock) {
    zovLock = std::make_unique<qubo::SlotSemaphore>(kZovLockId, 1);
    ASSERT_TRUE(zovLock->tryAcquire());
  }
  std::string serviceUrl;
  if (c.serviceRefuses) serviceUrl = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
  std::string executable = installBundle("Downloads", serviceUrl);
  InstallerProcess run({executable}, work_ / "stderr");
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.wait(std::chrono::seconds(120)), c.expectedStatus) << run.standardError();
  EXPECT_EQ(run.standardError(), std::string(kStartLine) + c.expectedMessage + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Screens, ZovWindowlessTest,
    ::testing::Values(
        WindowlessCase{"AnotherInstallerRunning", true, false, 81,
                       "Another installer is currently running, which must be closed before installing this "
                       "product. Please close other installers. (Error code: 81)"},
        WindowlessCase{
            "ServerNotResponding", false, true, 207,
            "The server is not responding currently. Please try after some time. (Error code: 207)"},
        WindowlessCase{
            "FatalDownloadError", false, false, 213,
            "There seems to be a problem with the download process. For troubleshooting tips, please "
            "visit our customer support page. (Error code: 213)"}),
    [](const auto& info) { return std::string(info.param.name); });

// env reads a path holding "=" as one more variable and runs the next argument instead: the relaunch
// must run this executable whatever its path, and never an argument.
TEST_F(ZovProcessTest, RelaunchFromAFolderHoldingAnEqualsSignRunsOnlyTheInstaller) {
  std::string executable = installBundle("a=b");
  // A running copy at that path, as the user instance is while its root copy starts.
  InstallerProcess running({executable, "--mode=nxdLauncher"}, work_ / "running");
  ASSERT_TRUE(running.started());
  const std::string launchable = zov::platform::launchablePath(executable, running.pid());
  ASSERT_FALSE(launchable.empty());
  const std::string marker = work_ / "ran-as-root";
  const std::vector<std::string> command = zov::platform::elevationCommand(
      zov::platform::ElevationHelper::kSudo, launchable, {"--mode=silent", "/usr/bin/touch", marker},
      [](const char* name) { return std::getenv(name); });
  const zov::platform::ElevatedRun run = zov::platform::runElevated(command, "Starting Installer...");
  ASSERT_TRUE(run.started);
  EXPECT_TRUE(run.sentinelSeen) << "the installer itself ran";
  struct stat info {};
  EXPECT_NE(::stat(marker.c_str(), &info), 0) << "an argument was run as a program";
  EXPECT_EQ(zov::platform::launchablePath(work_ / "a=b/none", running.pid()), "")
      << "a path that is not the running program is never handed over";
  running.signal(SIGTERM);
  running.wait();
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
