// The desktop client's channel end to end: a fake desktop client (a separate program) starts the real
// installer in update mode against the demo package service and talks to it over the real FIFOs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "demo/service/demo_package_service.h"
#include "demo/service/installer_bundle.h"
#include "demo/service/installer_run.h"
#include "ipc/tests/peer_process.h"
#include "platform/child_process.h"
#include "platform/console_user.h"
#include "testing/lock_key_folder.h"
#include "testing/temp_dir.h"

namespace zov::demo {
namespace {

namespace fs = std::filesystem;
using zov::testing::readFile;
using zov::testing::TempDir;
using zov::testing::writeFile;

constexpr int kAbandoned = 255;  // a run that could not talk to the client
constexpr int kCancelled = 215;

// One run of the fake desktop client: the scenario it plays, what the demo engine is set to do,
// and what the transcript must show afterwards.
struct ClientCase {
  const char* name;
  std::string scenario;
  std::string faults;              // what the demo engine plays
  std::vector<std::string> extra;  // installer arguments in place of --nxdPipeName=<name>
  bool plantLink;                  // a link at the installer's read FIFO before it starts
  int expectedExit;
  bool expectQuit;  // the run reached the end of the install: PROGRESS 100, then QUIT
};

// Lets gtest print a case by its name in test names and failure messages, rather than as raw
// bytes.
void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.name; }

// Each test gets its own work folder and channel name. SetUp prepares the files that the settings
// point at. runClient builds the service, settings and installer bundle, then runs the client.
// TearDown removes what the run leaves outside the work folder.
class ClientChannel : public ::testing::TestWithParam<ClientCase> {
 protected:
  // The work folder gets mode 0755 and the launch record 0666, so every user can read them and the
  // record is writable by all. The systemctl script only exits 0, so any call the installer makes
  // to it succeeds and does nothing.
  void SetUp() override {
    fs::permissions(work_.path(), fs::perms(0755));
    fs::create_directories(work_ / "locks");
    writeFile(record(), "", 0666);
    writeFile(work_ / "systemctl", "#!/bin/sh\nexit 0\n", 0755);
  }
  void TearDown() override {
    // Semaphore sets keyed on the lock folder and the channel's FIFOs under /tmp are outside the
    // work folder, so they are removed explicitly.
    zov::testing::removeSemaphoreSetsKeyedOn(work_ / "locks");
    zov::testing::removeFifos(pipe_);
    // Input XML files under /tmp named in the recorded launch arguments are deleted. substr(15)
    // drops the 15-character "--inputXmlPath=", so "--inputXmlPath=/tmp/in.xml" gives
    // "/tmp/in.xml".
    for (const auto& launch : readLaunchRecords(record()))
      for (const std::string& argument : launch.arguments)
        if (argument.rfind("--inputXmlPath=/tmp/", 0) == 0) ::unlink(argument.substr(15).c_str());
  }

  std::string record() const { return work_ / "client-launches.log"; }

  // The client's transcript, its last line "exit N".
  std::vector<std::string> runClient(const ClientCase& c) {
    // Each run gets a new demo service with the demo engine and client programs and the case's
    // faults.
    DemoServiceOptions options;
    options.enginePath = ZOV_DEMO_ENGINE;
    options.clientPath = ZOV_DEMO_CLIENT;
    options.clientFaults = c.faults;
    service_ = std::make_unique<DemoPackageService>(options);
    const std::string settings = work_ / "zov.conf";
    // Every path points into the work folder, and the semaphore name is the work folder's own name
    // after a slash.
    writeSettingsFile(settings, {{"rootPrefix", work_ / "root"},
                                 {"lockKeyFolder", work_ / "locks"},
                                 {"caFile", service_->tlsAuthority()},
                                 {"signingTrustAnchor", service_->signingAnchor()},
                                 {"demoClientRecord", record()},
                                 {"systemctlPath", work_ / "systemctl"},
                                 {"launcherSemaphore", "/" + fs::path(work_.path()).filename().string()},
                                 {"consoleUser", "root"}});
    const std::string executable =
        InstallerBundle::make(fs::path(ZOV_EXECUTABLE).parent_path().parent_path().parent_path(), work_ / "run",
                              service_->packageServiceUrl())
            .executable;
    // The link exists before the client starts the installer and points at a file whose content is
    // checked after the run.
    if (c.plantLink) {
      writeFile(work_ / "victim", "untouched");
      // The installer (role 3) reads "_OUT".
      EXPECT_EQ(::symlink((work_ / "victim").c_str(), ("/tmp/" + pipe_ + "_OUT").c_str()), 0);
    }
    ::setenv("ZOV_CONFIG", settings.c_str(), 1);
    // The fake client gets the installer executable, the channel name and the scenario, then the
    // case's extra installer arguments.
    std::vector<std::string> argv = {"/usr/bin/env", "python3", ZOV_FAKE_DESKTOP_CLIENT, executable, pipe_, c.scenario};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    zov::testing::PeerProcess client(argv);
    EXPECT_TRUE(client.started());
    // Up to 300 s of the client's output is collected. ZOV_CONFIG is set in this process's
    // environment only around this run.
    auto lines = client.remainingLines(std::chrono::seconds(300));
    ::unsetenv("ZOV_CONFIG");
    return lines;
  }

  TempDir work_{"zov-ipc-e2e"};
  // TearDown removes the FIFOs made for this name.
  std::string pipe_ = zov::testing::uniqueChannelName("nxd");
  std::unique_ptr<DemoPackageService> service_;
};

TEST_P(ClientChannel, RunEndsAsTheClientLeadsIt) {
  const ClientCase& c = GetParam();
  // The checked log is root's installer log, looked up by uid 0. Its tail is opened before the
  // run, so only text appended during the run is checked at the end.
  const auto root = zov::platform::lookupUser(uid_t{0});
  FileTail log(installerLogPath(*root));
  const std::vector<std::string> lines = runClient(c);
  // The exit line is read with back(), which needs a non-empty transcript.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "exit " + std::to_string(c.expectedExit)) << ::testing::PrintToString(lines);

  // Progress only when its whole part grows; the end of the install is PROGRESS 100 then QUIT, also
  // after a progress of 100.
  int last = -1;
  std::vector<std::string> progress;
  for (const std::string& line : lines) {
    // Only received PROGRESS lines count. Each carries percent=N, isComplete and isCancelEnabled.
    if (line.rfind("recv PROGRESS ", 0) != 0) continue;
    progress.push_back(line);
    // Completion lines are collected but skip the increase check, so "percent=100" followed by the
    // completing "percent=100" passes. Every other percent must exceed the last one, starting from
    // -1 so that 0 can come first.
    if (line.find("isComplete=true") != std::string::npos) continue;
    // stoi stops at the space, so "recv PROGRESS percent=40 isComplete=false ..." yields 40. The 8
    // is the length of "percent=".
    const int percent = std::stoi(line.substr(line.find("percent=") + 8));
    EXPECT_GT(percent, last) << line;
    last = percent;
  }
  const auto quit = std::find(lines.begin(), lines.end(), "recv QUIT");
  // In a run that finishes, the last progress line is the completing one and QUIT comes right
  // after it.
  if (c.expectQuit) {
    ASSERT_NE(quit, lines.end()) << ::testing::PrintToString(lines);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), "recv PROGRESS percent=100 isComplete=true isCancelEnabled=false");
    EXPECT_EQ(*(quit - 1), progress.back());
  } else {
    // A run that never reaches QUIT must also leave the launch record empty.
    EXPECT_EQ(quit, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(readLaunchRecords(record()).empty()) << "nothing is launched";
  }
  // Except in the no-client and wrong-answer scenarios, the first thing the client receives is
  // ZOV_STARTED.
  if (!lines.empty() && c.scenario != "no-client" && c.scenario != "wrong-answer") {
    EXPECT_EQ(lines.front(), "recv ZOV_STARTED") << ::testing::PrintToString(lines);
  }
  // The installer must not have written through the planted link.
  if (c.plantLink) {
    EXPECT_EQ(readFile(work_ / "victim"), "untouched");
  }
  // Only text appended during the run is searched, and the password may appear nowhere in it.
  EXPECT_EQ(log.appended().find("s3cret-Proxy-Pw"), std::string::npos) << "the password stays out of the log";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Runs, ClientChannel, ::testing::Values(
    ClientCase{"UpdateToTheEnd", "update", "", {}, false, 0, true},
    ClientCase{"ClientLeavesAfterQuit", "leave-after-quit", "", {}, false, 0, true},
    ClientCase{"ErrorAnsweredWithRetryAndCredentials", "retry", "<transientError>207</transientError>", {}, false, 0,
               true},
    ClientCase{"ErrorAnsweredWithCancel", "cancel", "<transientError>207</transientError>", {}, false, 207, false},
    ClientCase{"ClientDiesWhileZovWaitsForItsAnswer", "die-at-error", "<transientError>207</transientError>", {},
               false, 207, false},
    ClientCase{"ClientDiesDuringTheInstall", "die-in-install",
               "<pauseBeforeInstallMs>3000</pauseBeforeInstallMs>", {}, false, kCancelled, false},
    ClientCase{"ClientDiesRightAfterTheRequest", "die-after-start", "", {}, false, kCancelled, false},
    ClientCase{"WrongAnswerToZovStarted", "wrong-answer", "", {}, false, kAbandoned, false},
    ClientCase{"LinkPlantedAtTheFifo", "no-client", "", {}, true, kAbandoned, false},
    ClientCase{"PipeNameWithASlash", "no-client", "", {"--nxdPipeName=../etc/zov"}, false, kAbandoned, false},
    ClientCase{"EmptyPipeName", "no-client", "", {"--nxdPipeName="}, false, kAbandoned, false}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
}  // namespace zov::demo
