// The real installer in window mode on an Xvfb display, against the demo package service: the
// progress screen up to the client's launch, the fatal screen of a broken applications XML, a cancel
// confirmed with Yes, and the proxy sheet of an install that meets a proxy authentication error. The user's
// keys reach the window through xdotool; every case keeps a screenshot.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bootstrapper/tests/core_test_support.h"
#include "demo/service/demo_package_service.h"
#include "demo/service/installer_bundle.h"
#include "demo/service/installer_run.h"
#include "foundation/locks/simple_lock.h"
#include "testing/services/run_command.h"
#include "testing/services/tinyproxy_server.h"
#include "testing/temp_dir.h"

extern char** environ;

namespace zov::demo {
namespace {

namespace fs = std::filesystem;
using zov::testing::readFile;
using zov::testing::runCommand;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::waitUntil;
using zov::testing::writeFile;

constexpr uint32_t kDeploymentLockId = 0x7D026448;

// One installer process in window mode on this test's display, its standard error in a file.
class WindowRun {
 public:
  WindowRun(const std::string& executable, const std::string& settings, const std::string& stderrPath,
            const std::vector<std::string>& extraEnvironment = {})
      : stderrPath_(stderrPath) {
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      std::string text = *variable;
      bool replaced = text.rfind("ZOV_CONFIG=", 0) == 0;
      for (const std::string& extra : extraEnvironment)
        replaced |= text.rfind(extra.substr(0, extra.find('=') + 1), 0) == 0;
      if (!replaced) environment.push_back(text);
    }
    environment.push_back("ZOV_CONFIG=" + settings);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = executable;
    char* argv[] = {program.data(), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~WindowRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // The exit status, or -1 when the run did not end within `timeout`.
  int wait(std::chrono::seconds timeout) {
    int status = -1;
    bool ended = waitUntil(
        [&] {
          int raw = 0;
          if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
          status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
          pid_ = -1;
          return true;
        },
        timeout);
    return ended ? status : -1;
  }
  std::string standardError() const { return readFile(stderrPath_); }

 private:
  std::string stderrPath_;
  pid_t pid_ = -1;
};

class InstallerWindowEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the window tests run on a display (tests/with-xvfb.sh)";
    fs::permissions(work_.path(), fs::perms(0755));
    fs::create_directories(work_ / "locks");
    writeFile(record(), "", 0666);
    writeFile(work_ / "systemctl", "#!/bin/sh\nexit 0\n", 0755);
    lockSettings_.emplace("lockKeyFolder = " + (work_ / "locks") + "\n");
    startService({});
  }

  void startService(DemoServiceOptions options) {
    options.enginePath = ZOV_DEMO_ENGINE;
    options.clientPath = ZOV_DEMO_CLIENT;
    service_ = std::make_unique<DemoPackageService>(options);
    writeSettingsFile(settings(), {{"rootPrefix", work_ / "root"},
                                   {"lockKeyFolder", work_ / "locks"},
                                   {"caFile", service_->tlsAuthority()},
                                   {"signingTrustAnchor", service_->signingAnchor()},
                                   {"demoClientRecord", record()},
                                   {"systemctlPath", work_ / "systemctl"},
                                   {"consoleUser", "root"},
                                   {"launcherSemaphore", "/" + fs::path(work_.path()).filename().string()},
                                   // The installer itself reaches the service directly; only the engine's
                                   // download of the client meets the proxy of a test that sets one.
                                   {"noProxy", "127.0.0.1"}});
  }

  std::string settings() const { return work_ / "zov.conf"; }
  std::string record() const { return work_ / "client-launches.log"; }
  std::string bundle(const std::string& name) {
    std::string built = fs::path(ZOV_EXECUTABLE).parent_path().parent_path().parent_path();
    return InstallerBundle::make(built, work_ / name, service_->packageServiceUrl()).executable;
  }
  std::unique_ptr<WindowRun> start(const std::string& name,
                                   const std::vector<std::string>& environment = {}) {
    auto run = std::make_unique<WindowRun>(bundle(name), settings(), work_ / (name + ".stderr"), environment);
    EXPECT_TRUE(run->started());
    return run;
  }

  // The visible windows named like the installer's, in X ids.
  static std::vector<std::string> installerWindows() {
    auto found = runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tavix Installer$"});
    std::vector<std::string> ids;
    std::istringstream lines(found.output);
    for (std::string id; std::getline(lines, id);) {
      if (!id.empty()) ids.push_back(id);
    }
    return ids;
  }
  // A second window of the installer beside `window` (an alert or the sheet), once it is shown.
  static std::string secondWindow(const std::string& window) {
    std::string other;
    waitUntil(
        [&] {
          for (const std::string& id : installerWindows()) {
            if (id != window) other = id;
          }
          return !other.empty();
        },
        std::chrono::seconds(120));
    return other;
  }
  // The installer's window once it is on the screen (its X id), or empty.
  static std::string installerWindow() {
    std::string id;
    waitUntil(
        [&] {
          auto found = runCommand({"xdotool", "search", "--onlyvisible", "--name", "^Tavix Installer$"});
          if (found.exitCode != 0 || found.output.empty()) return false;
          id = found.output.substr(0, found.output.find('\n'));
          return true;
        },
        std::chrono::seconds(60));
    return id;
  }
  // Types `keys` (xdotool key names) into the window `id`, which gets the keyboard first.
  static bool press(const std::string& id, const std::vector<std::string>& keys) {
    if (runCommand({"xdotool", "windowfocus", "--sync", id}).exitCode != 0) return false;
    std::vector<std::string> command = {"xdotool", "key", "--window", id, "--clearmodifiers"};
    command.insert(command.end(), keys.begin(), keys.end());
    return runCommand(command).exitCode == 0;
  }
  // Clicks the window's Cancel button: the right one of the buttons in its bottom-right corner.
  static bool clickCancel(const std::string& id) {
    auto geometry = runCommand({"xdotool", "getwindowgeometry", "--shell", id});
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
    std::istringstream lines(geometry.output);
    for (std::string line; std::getline(lines, line);) {
      std::sscanf(line.c_str(), "X=%d", &x);
      std::sscanf(line.c_str(), "Y=%d", &y);
      std::sscanf(line.c_str(), "WIDTH=%d", &width);
      std::sscanf(line.c_str(), "HEIGHT=%d", &height);
    }
    if (geometry.exitCode != 0 || width <= 0 || height <= 0) return false;
    return runCommand({"xdotool", "mousemove", "--sync", std::to_string(x + width - 58),
                       std::to_string(y + height - 37), "click", "1"})
               .exitCode == 0;
  }
  static bool screenshot(const std::string& name) {
    fs::create_directories(ZOV_UI_ARTEFACTS);
    return runCommand({"import", "-window", "root", std::string(ZOV_UI_ARTEFACTS) + "/" + name + ".png"})
               .exitCode == 0;
  }

  TempDir work_{"zov-window-e2e"};
  std::optional<ScopedSettings> lockSettings_;
  std::unique_ptr<DemoPackageService> service_;
};

TEST_F(InstallerWindowEndToEnd, ShowsProgressThenLaunchesTheClientAndClosesWithSuccess) {
  auto run = start("success");
  std::string window = installerWindow();
  ASSERT_FALSE(window.empty()) << run->standardError();
  EXPECT_TRUE(screenshot("e2e-progress"));
  ASSERT_EQ(run->wait(std::chrono::seconds(240)), 0) << run->standardError();
  EXPECT_EQ(run->standardError(), "Starting Installer...\n") << "a window run prints only its start line";
  EXPECT_EQ(readLaunchRecords(record()).size(), 1u) << "the client was launched";
}

TEST_F(InstallerWindowEndToEnd, BrokenApplicationsXmlShowsTheFatalScreenAndCancelEndsWithItsCode) {
  const fs::path applications =
      fs::path(service_->documentRoot()) / fs::path(DemoPackageService::kApplicationsPath).relative_path();
  writeFile(applications, "<applications><broken", 0644);
  FileTail log(installerLogPath(*zov::platform::lookupUser(uid_t{0})));
  auto run = start("broken");
  std::string window = installerWindow();
  ASSERT_FALSE(window.empty()) << run->standardError();
  // The fatal screen follows the failed parse at once.
  ASSERT_TRUE(waitUntil(
      [&] { return log.appended().find("Failed in reading applicationInfo xml") != std::string::npos; },
      std::chrono::seconds(120)))
      << run->standardError();
  EXPECT_TRUE(screenshot("e2e-fatal"));
  // The fatal screen gives Cancel the keyboard; after a fatal error quitting needs no confirmation.
  ASSERT_TRUE(press(window, {"Return"}));
  EXPECT_EQ(run->wait(std::chrono::seconds(60)), 48) << "the code of an unreadable applications XML";
  EXPECT_TRUE(readLaunchRecords(record()).empty());
}

TEST_F(InstallerWindowEndToEnd, CancelThenYesEndsTheWaitingRunWithItsWarningsCodeAndLaunchesNothing) {
  // Another installer's deployment lock keeps the run waiting on its warning (code 81) with Cancel
  // enabled; a confirmed quit keeps a code already recorded (215 only replaces 0).
  qubo::SimpleLock deployment(kDeploymentLockId);
  ASSERT_TRUE(deployment.tryLock());
  FileTail log(installerLogPath(*zov::platform::lookupUser(uid_t{0})));
  auto run = start("cancel");
  std::string window = installerWindow();
  ASSERT_FALSE(window.empty()) << run->standardError();
  ASSERT_TRUE(waitUntil([&] { return log.appended().find("Workflow state 3 -> 6") != std::string::npos; },
                        std::chrono::seconds(120)));
  EXPECT_TRUE(screenshot("e2e-waiting"));
  ASSERT_TRUE(clickCancel(window));
  std::string alert = secondWindow(window);
  ASSERT_FALSE(alert.empty()) << "the quit confirmation opens";
  EXPECT_TRUE(screenshot("e2e-quit-confirmation"));
  ASSERT_TRUE(press(alert, {"Return"}));  // Yes is the alert's default
  EXPECT_EQ(run->wait(std::chrono::seconds(60)), 81) << run->standardError();
  EXPECT_TRUE(readLaunchRecords(record()).empty());
}

TEST_F(InstallerWindowEndToEnd, ProxyAuthenticationOpensTheSheetAndTypedCredentialsCompleteTheDownload) {
  zov::testing::TinyproxyOptions proxyOptions;
  proxyOptions.user = "proxyuser";
  proxyOptions.password = "s3cret-pass";
  zov::testing::TinyproxyServer proxy(proxyOptions);
  auto run =
      start("proxy", {"https_proxy=" + proxy.url(), "HTTPS_PROXY=" + proxy.url(), "no_proxy=", "NO_PROXY="});
  std::string window = installerWindow();
  ASSERT_FALSE(window.empty()) << run->standardError();
  // The engine's download meets 407: the installer asks for the proxy's credentials in its sheet.
  std::string sheet = secondWindow(window);
  ASSERT_FALSE(sheet.empty()) << "the proxy sheet opens; " << run->standardError();
  ASSERT_EQ(runCommand({"xdotool", "windowfocus", "--sync", sheet}).exitCode, 0);
  ASSERT_EQ(runCommand({"xdotool", "type", "--window", sheet, "--delay", "20", "proxyuser"}).exitCode, 0);
  ASSERT_EQ(runCommand({"xdotool", "key", "--window", sheet, "Tab"}).exitCode, 0);
  ASSERT_EQ(runCommand({"xdotool", "type", "--window", sheet, "--delay", "20", "s3cret-pass"}).exitCode, 0);
  EXPECT_TRUE(screenshot("e2e-proxy-sheet"));
  ASSERT_EQ(runCommand({"xdotool", "key", "--window", sheet, "Return"}).exitCode,
            0);  // Continue is the default

  ASSERT_EQ(run->wait(std::chrono::seconds(240)), 0) << run->standardError();
  EXPECT_EQ(readLaunchRecords(record()).size(), 1u) << "the client was installed and launched";
  EXPECT_GE(proxy.requestCount(), 2) << "refused once, then taken with the credentials";
  EXPECT_NE(proxy.log().find("CONNECT"), std::string::npos) << proxy.log();
}

}  // namespace
}  // namespace zov::demo
