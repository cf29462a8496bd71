// The installer end to end, as separate processes against the demo package service (nginx over HTTPS
// on 127.0.0.1): the root silent install from nothing, a second run that takes the installed engine,
// the user instance elevated through sudo, the launcher woken by an automatic update, and the runs
// that must fail with their codes. Every machine-wide folder lies under a private root; the instance
// locks use private keys. The runs use the fixed launcher semaphore, the console user's log file and
// a sudoers rule for the test account, so this program runs alone (SERIAL).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "demo/service/demo_package_service.h"
#include "demo/service/installer_bundle.h"
#include "demo/service/installer_run.h"
#include "foundation/locks/simple_lock.h"
#include "foundation/locks/slot_semaphore.h"
#include "platform/child_process.h"
#include "platform/console_user.h"
#include "platform/launch_agent.h"
#include "platform/named_semaphore.h"
#include "testing/lock_key_folder.h"
#include "testing/services/run_command.h"
#include "testing/temp_dir.h"
#include "testing/precondition.h"

namespace zov::demo {
namespace {

namespace fs = std::filesystem;
using zov::testing::readFile;
using zov::testing::ScopedSettings;
using zov::testing::TempDir;
using zov::testing::writeFile;

constexpr uint32_t kBootstrapperLockId = 0x232AEA8;
constexpr uint32_t kZovLockId = 0x4394AC9D;
const std::string kStartLine = "Starting Installer...";
const std::string kSuccessLine = "Installation Successful. Exiting with return code 0";
const std::vector<int> kSilentRoad = {5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13, 14, 17};

std::vector<int> withoutLeadingZero(std::vector<int> states) {
  if (!states.empty() && states.front() == 0) states.erase(states.begin());
  return states;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A sudoers rule that lets the test account run the elevated copy without a password, for the
// lifetime of the object. The file is checked with visudo before it is put in place.
class ScopedSudoersRule {
 public:
  explicit ScopedSudoersRule(const std::string& user) : path_("/etc/sudoers.d/zov-e2e-" + user) {
    const std::string staged = staging_ / "rule";
    writeFile(staged, user + " ALL=(root) NOPASSWD: /usr/bin/env\n", 0440);
    zov::testing::runCommandOrThrow({"visudo", "-c", "-q", "-f", staged});
    zov::testing::runCommandOrThrow({"install", "-m", "0440", "-o", "root", "-g", "root", staged, path_});
  }
  ~ScopedSudoersRule() { ::unlink(path_.c_str()); }

 private:
  TempDir staging_{"zov-sudoers"};
  std::string path_;
};

// The parts every run shares: a private root for the machine-wide folders, private lock keys, the
// settings file, the client's launch record and a systemctl that records how it was called.
class InstallerEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(work_.path(), fs::perms(0755));
    fs::create_directories(work_ / "locks");
    writeFile(record(), "", 0666);
    writeFile(agentCalls(), "", 0666);
    writeFile(work_ / "systemctl", "#!/bin/sh\necho \"$(id -u) $*\" >> '" + agentCalls() + "'\n", 0755);
    // The test's own lock probes use the installer's keys.
    lockSettings_.emplace("lockKeyFolder = " + (work_ / "locks") + "\n");
  }
  void TearDown() override {
    zov::platform::NamedSemaphore::unlink(launcherSemaphore());
    zov::testing::removeSemaphoreSetsKeyedOn(work_ / "locks");
    // Launch XML files the runs wrote for the client in /tmp.
    for (const auto& launch : readLaunchRecords(record())) {
      for (const std::string& argument : launch.arguments) {
        if (startsWith(argument, "--inputXmlPath=/tmp/")) ::unlink(argument.substr(15).c_str());
      }
    }
  }

  void startService(DemoServiceOptions options = {}) {
    options.enginePath = ZOV_DEMO_ENGINE;
    options.clientPath = ZOV_DEMO_CLIENT;
    service_ = std::make_unique<DemoPackageService>(options);
  }

  // The settings file of the runs; `consoleUser` empty leaves the console user to the run.
  std::string writeSettings(const std::string& consoleUser) {
    const std::string path = work_ / "zov.conf";
    std::vector<std::pair<std::string, std::string>> values = {
        {"rootPrefix", work_ / "root"},
        {"lockKeyFolder", work_ / "locks"},
        {"caFile", service_->tlsAuthority()},
        {"signingTrustAnchor", service_->signingAnchor()},
        {"demoClientRecord", record()},
        {"systemctlPath", work_ / "systemctl"},
        {"elevation", "sudo"},
        {"launcherSemaphore", launcherSemaphore()}};
    if (!consoleUser.empty()) values.emplace_back("consoleUser", consoleUser);
    writeSettingsFile(path, values);
    return path;
  }

  // The launcher's signal of this test's runs, apart from every other installer's on the machine.
  std::string launcherSemaphore() const { return "/" + fs::path(work_.path()).filename().string(); }

  // The states of this test's run in `logText`, a tail of the shared ZOV.log of root: only the lines
  // of the process that asked this test's service for the applications, as other installers on the
  // machine may write the log at the same time.
  std::vector<int> statesOfRun(const std::string& logText) const {
    const auto process = processWritingLine(
        logText, "The resolved URL for package service is " + service_->packageServiceUrl() + "?");
    EXPECT_TRUE(process.has_value()) << logText;
    return withoutLeadingZero(stateSequence(logText, process));
  }

  std::string bundle(const std::string& name, const ProductValues& product = {}) {
    return InstallerBundle::make(builtBundle(), work_ / name, service_->packageServiceUrl(), product)
        .executable;
  }

  InstallerRunResult run(const std::string& executable, std::vector<std::string> arguments,
                         std::optional<zov::platform::UserAccount> user = std::nullopt) {
    InstallerRunOptions options;
    options.executable = executable;
    options.arguments = std::move(arguments);
    options.settingsPath = work_ / "zov.conf";
    options.runAs = user;
    options.timeout = std::chrono::seconds(240);
    return runInstaller(options);
  }

  static std::string builtBundle() {
    return fs::path(ZOV_EXECUTABLE).parent_path().parent_path().parent_path();
  }
  std::string record() const { return work_ / "client-launches.log"; }
  std::string agentCalls() const { return work_ / "systemctl-calls.log"; }
  std::string clientFolder() const { return work_ / "root/opt/Tavix Nimbrel"; }
  std::string commonEngine() const {
    return work_ / "root/var/lib/Tavix/Tavix Desktop Common/Core/TavixPIM.dylib";
  }

  static void expectLocksFree() {
    qubo::SimpleLock bootstrapper(kBootstrapperLockId);
    EXPECT_TRUE(bootstrapper.tryLock()) << "the bootstrapper lock is free after the run";
    qubo::SlotSemaphore zov(kZovLockId, 1);
    EXPECT_TRUE(zov.tryAcquire()) << "the ZOV lock is free after the run";
  }

  TempDir work_{"zov-e2e"};
  std::optional<ScopedSettings> lockSettings_;
  std::unique_ptr<DemoPackageService> service_;
};

TEST_F(InstallerEndToEnd, RootSilentInstallFromNothingThenASecondRunTakesTheInstalledEngine) {
  startService();
  writeSettings("root");
  const auto root = zov::platform::lookupUser(uid_t{0});
  ASSERT_TRUE(root);
  FileTail log(installerLogPath(*root));

  const InstallerRunResult first = run(bundle("run-1"), {"--mode=silent"});
  ASSERT_EQ(first.exitStatus, 0) << first.standardError;
  EXPECT_EQ(first.errorLines(), (std::vector<std::string>{kStartLine, kSuccessLine}));
  EXPECT_EQ(statesOfRun(log.appended()), kSilentRoad);
  const auto query = service_->requests(DemoPackageService::kApplicationsPath);
  ASSERT_EQ(query.size(), 1u);
  EXPECT_TRUE(startsWith(query[0].uri, std::string(DemoPackageService::kApplicationsPath) +
                                           "?name=Nimbrel&name=NBLBS&osVersion="))
      << query[0].uri;
  EXPECT_TRUE(query[0].uri.find("&platform=osx10") != std::string::npos) << query[0].uri;
  EXPECT_FALSE(service_->requests("/nblbs/asset.zip").empty()) << "the engine package was downloaded";

  struct stat info {};
  const std::string client = clientFolder() + "/NXD/Nimbrel.app/Contents/MacOS/Nimbrel";
  ASSERT_EQ(::stat(client.c_str(), &info), 0) << "the client is installed";
  EXPECT_TRUE(info.st_mode & S_IXOTH);
  EXPECT_EQ(readFile(commonEngine()), readFile(service_->servedEnginePath()))
      << "the engine is where it is looked for";
  EXPECT_TRUE(readLaunchRecords(record()).empty()) << "a silent run launches no client";
  expectLocksFree();

  const size_t engineRequests = service_->requests("/nblbs/").size();
  FileTail secondLog(installerLogPath(*root));
  const InstallerRunResult second = run(bundle("run-2"), {"--mode=update"});
  ASSERT_EQ(second.exitStatus, 0) << second.standardError;
  EXPECT_EQ(service_->requests("/nblbs/").size(), engineRequests) << "the installed engine was taken";
  const std::string secondText = secondLog.appended();
  EXPECT_NE(secondText.find("PIM dll is latest on machine"), std::string::npos);
  EXPECT_EQ(statesOfRun(secondText), (std::vector<int>{5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13, 14, 12, 16, 17}));

  // The root copy's own launch: as the installer's user, with the root workflow's argument list (no
  // older manager, so the installed-packages query fails and the applet arguments come first).
  const auto launches = readLaunchRecords(record());
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].uid, 0u);
  const auto& a = launches[0].arguments;
  ASSERT_EQ(a.size(), 7u) << ::testing::PrintToString(a);
  EXPECT_EQ(a[0], "--appletID=DuduRezad_IR");
  EXPECT_EQ(a[1], "--workflow=NBM_workflow_launch");
  EXPECT_EQ(a[2], "--appletVersion=1.0");
  EXPECT_EQ(a[3], "--mode=ZOV");
  EXPECT_TRUE(startsWith(a[4], "--zovWorkflowID={")) << a[4];
  ASSERT_TRUE(startsWith(a[5], "--inputXmlPath=/tmp/")) << a[5];
  EXPECT_EQ(a[6], "--mode=update");
  const std::string launchXml = a[5].substr(std::string("--inputXmlPath=").size());
  EXPECT_EQ(readFile(launchXml).find("<appletID>NXD_Installer</appletID>") != std::string::npos, true)
      << readFile(launchXml);
  // The launch agent the client's installation brought is loaded into the user's own manager.
  EXPECT_EQ(readFile(agentCalls()),
            "0 --user enable --now " + std::string(zov::platform::kNxdLaunchAgentUnit) + "\n");
  expectLocksFree();
}

class UserInstanceEndToEnd : public InstallerEndToEnd {
 protected:
  void SetUp() override {
    InstallerEndToEnd::SetUp();
    user_ = zov::platform::lookupUser("zovtest");
    ZOV_REQUIRE(user_, "no zovtest account (scripts/setup-test-env.sh)");
    sudoers_ = std::make_unique<ScopedSudoersRule>("zovtest");
  }

  // A bundle the test account owns, in a folder of its own (an update run removes its bundle).
  std::string userBundle(const std::string& name) {
    const std::string executable = bundle(name);
    zov::testing::runCommandOrThrow({"chown", "-R", "zovtest:", work_ / name});
    return executable;
  }

  std::optional<zov::platform::UserAccount> user_;
  std::unique_ptr<ScopedSudoersRule> sudoers_;
};

TEST_F(UserInstanceEndToEnd, ElevatedCopyInstallsThenTheUserInstanceLaunchesTheClientAsTheUser) {
  startService();
  writeSettings("");
  const InstallerRunResult result = run(userBundle("user-run"), {"--mode=silent"}, user_);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  // The user instance prints nothing itself; the root copy's lines come through, after any notice of
  // sudo's own about the machine (an unresolvable host name, say).
  std::vector<std::string> lines = result.errorLines();
  std::erase_if(lines, [](const std::string& line) { return line.rfind("sudo: ", 0) == 0; });
  EXPECT_EQ(lines, (std::vector<std::string>{kStartLine, kSuccessLine}));

  const auto launches = readLaunchRecords(record());
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].uid, user_->uid);
  EXPECT_EQ(launches[0].euid, user_->uid);
  // The user instance's argument list: the forwarded options name the helper pipe, the workflow and
  // the launch XML once each, in key order.
  const auto& a = launches[0].arguments;
  ASSERT_EQ(a.size(), 10u) << ::testing::PrintToString(a);
  EXPECT_EQ(a[0], "--appletID=DuduRezad_IR");
  EXPECT_EQ(a[1], "--mode=ZOV");
  ASSERT_TRUE(startsWith(a[2], "--helperBridgeName=")) << a[2];
  ASSERT_TRUE(startsWith(a[3], "--zovWorkflowID={")) << a[3];
  ASSERT_TRUE(startsWith(a[4], "--inputXmlPath=/tmp/")) << a[4];
  EXPECT_EQ(a[5], "--mode=silent");
  EXPECT_EQ(a[6], "--nbmInputXmlPath=" + a[4].substr(std::string("--inputXmlPath=").size()));
  EXPECT_EQ(a[7], "--ptvHelperPipeName=" + a[2].substr(std::string("--helperBridgeName=").size()));
  EXPECT_EQ(a[8], "--shouldLaunchNXD=false");
  EXPECT_EQ(a[9], "--workflowId=" + a[3].substr(std::string("--zovWorkflowID=").size()));
  EXPECT_EQ(readFile(agentCalls()),
            std::to_string(user_->uid) + " --user enable --now " + zov::platform::kNxdLaunchAgentUnit + "\n");
  expectLocksFree();
}

TEST_F(UserInstanceEndToEnd, LauncherWaitsForTheAutomaticUpdateThenLaunchesTheClient) {
  startService();
  writeSettings("");
  const std::string launcherBundle = userBundle("launcher");
  zov::platform::ChildSpec spec;
  spec.path = "/usr/bin/env";
  spec.argv = {"env", "ZOV_CONFIG=" + (work_ / "zov.conf"), launcherBundle, "--mode=nxdLauncher"};
  spec.runAs = user_;
  spec.nullStdin = true;
  int error = 0;
  const pid_t launcher = zov::platform::spawnChild(spec, error);
  ASSERT_GT(launcher, 0) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  int status = 0;
  ASSERT_EQ(::waitpid(launcher, &status, WNOHANG), 0) << "the launcher waits for the signal";
  EXPECT_TRUE(readLaunchRecords(record()).empty());

  const std::string updateBundle = userBundle("update");
  const InstallerRunResult update = run(updateBundle, {"--mode=update", "--autoUpdate=true"}, user_);
  EXPECT_EQ(update.exitStatus, 0) << update.standardError;
  // The signal came or never will: the launcher gets a bounded time to end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t ended = 0;
  while ((ended = ::waitpid(launcher, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    ::kill(launcher, SIGKILL);
    ::waitpid(launcher, &status, 0);
    FAIL() << "the launcher was not woken by the update run";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "the launcher returns 1 in every case";

  const auto launches = readLaunchRecords(record());
  ASSERT_EQ(launches.size(), 2u) << "the launcher and the user instance of the update each launch the client";
  int fromLauncher = 0;
  for (const auto& launch : launches) {
    EXPECT_EQ(launch.uid, user_->uid);
    for (const auto& argument : launch.arguments) fromLauncher += argument == "--mode=nxdLauncher" ? 1 : 0;
  }
  EXPECT_EQ(fromLauncher, 1);
  struct stat info {};
  EXPECT_NE(::stat((work_ / "update/ZOV.app").c_str(), &info), 0) << "the update run removed its bundle";
}

struct FailureCase {
  const char* name;
  EngineSignature signature;
  std::string clientFaults;
  bool serviceDown;
  bool productMedia;  // "packages" and "payloads" folders beside the bundle
  int expectedExit;
  std::vector<std::string> loggedLines;  // each must be in ZOV.log
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailingRun : public InstallerEndToEnd, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingRun, EndsWithItsCode) {
  const FailureCase& c = GetParam();
  DemoServiceOptions options;
  options.signature = c.signature;
  options.clientFaults = c.clientFaults;
  startService(options);
  writeSettings("root");
  const std::string executable = bundle("run");
  if (c.productMedia) {
    fs::create_directories(work_ / "run/packages");
    fs::create_directories(work_ / "run/payloads");
  }
  if (c.serviceDown) service_->stop();
  const auto root = zov::platform::lookupUser(uid_t{0});
  FileTail log(installerLogPath(*root));

  const InstallerRunResult result = run(executable, {"--mode=silent"});
  EXPECT_EQ(result.exitStatus, c.expectedExit) << result.standardError;
  EXPECT_EQ(result.errorLines(),
            (std::vector<std::string>{
                kStartLine, "Some error occured during installation. Instalaltion Cannot continue",
                "Installer returning with erro code " + std::to_string(c.expectedExit)}));
  const std::string text = log.appended();
  for (const std::string& line : c.loggedLines)
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  struct stat info {};
  if (c.expectedExit != 46) {
    EXPECT_NE(::stat((clientFolder() + "/NXD").c_str(), &info), 0) << "no engine ran";
  }
  expectLocksFree();
}

// Rows: name, engine signature, faults the demo engine plays, service stopped, PRODUCT-MEDIA layout;
// the exit code and the lines ZOV.log must hold.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Failures, FailingRun,
    ::testing::Values(
        FailureCase{"PackageServiceDown", EngineSignature::kMaker, "", true, false, 207,
                    {"Failed to download Application.xml. PIM Error Code: 207"}},
        FailureCase{"UnsignedEngineRecords42Then72", EngineSignature::kUnsigned, "", false, false, 72,
                    {"could not get the CANameChain of the library", "PIM Validation Failed"}},
        FailureCase{"LookAlikeCertificateAuthority", EngineSignature::kLookAlike, "", false, false, 72,
                    {"PIM Validation Failed"}},
        FailureCase{"EngineAlteredAfterSigning", EngineSignature::kAltered, "", false, false, 72,
                    {"could not get the CANameChain of the library", "PIM Validation Failed"}},
        FailureCase{"ProductMediaLaunchMode", EngineSignature::kMaker, "", false, true, 48,
                    {"ZOV launched in PRODUCT-MEDIA mode", "Failed in reading applicationInfo xml"}},
        FailureCase{"EngineInstallFails", EngineSignature::kMaker,
                    "<failAt>install</failAt><result>46</result><status>disk quota exceeded</status>", false, false, 46,
                    {"NXD installation failed with status: 46"}}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace zov::demo
