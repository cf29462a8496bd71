/*
 * Drives WorkflowManager through its numbered states one `step` at a time, with fakes around it. A
 * scripted subclass replaces the engine road, a recording view mediator keeps every screen call,
 * the fake services keep channel messages, analytics calls and credential-store use, and a fake
 * clock records waits instead of sleeping. Each test sets the session's mode and state (usually
 * through `start`), calls `step`, `drive`, `runSilent` or a public method, and then checks the
 * state, exit code, screens, messages, log lines and locks. The error table runs three times: once
 * in a window run, once in a silent run and once in a self-update run.
 */
#include "bootstrapper/workflow_manager.h"

#include <gtest/gtest.h>
#include <semaphore.h>

#include <memory>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/tests/core_test_support.h"
#include "foundation/locks/simple_lock.h"
#include "foundation/locks/slot_semaphore.h"
#include "platform/named_semaphore.h"
#include "testing/lock_key_folder.h"

namespace zov::testing {
namespace {

// The keys of the workflow's own locks. A test holds one of them here to make the workflow's
// attempt fail, or opens one afterwards to see whether the workflow still holds it.
constexpr uint32_t kBootstrapperLockId = 0x232AEA8;
constexpr uint32_t kZovLockId = 0x4394AC9D;
constexpr uint32_t kDeploymentLockId = 0x7D026448;
constexpr uint32_t kDeploymentSlotsId = 0x856E61;

// Builds an OS version source that always reports major.minor.bugFix and success. SetUp installs
// 6.1.0, which passes both requirement groups. The tests use 4.4.0 to meet only the manager's
// group and 3.1.0 to meet neither, which gives code 21.
SystemCheck::OsVersionSource kernel(int32_t major, int32_t minor, int32_t bugFix) {
  return [=](int32_t(&version)[3]) {
    version[0] = major;
    version[1] = minor;
    version[2] = bugFix;
    return true;
  };
}

// One workflow with fakes of its neighbours, a clock that does not sleep, a private bundle and
// private lock keys.
class WorkflowTest : public ::testing::Test {
 public:
  // The settings exist from construction on, before SetUp calls `init`. They can read
  // `lockDir_.path()` because `lockDir_` is declared first and so is built first.
  WorkflowTest() : settings_(std::make_unique<ScopedSettings>(baseSettings())) {}

  // The view is bound before `init`, and the clock is set before any step, as the header requires.
  // The launcher semaphore name gets a fresh GUID, so concurrent test processes never post or
  // unlink each other's semaphore. TearDown removes that name again.
  void SetUp() override {
    view.bind(&session, &session.utils, &session.viewHandles);
    ASSERT_TRUE(workflow.init(&session, &view));
    workflow.setClock(&clock);
    workflow.systemCheck().setOsVersionSource(kernel(6, 1, 0));
    std::string guid;
    createGUIDString(guid);
    semaphoreName = "/zov-test-" + guid;
    workflow.setLauncherSemaphoreName(semaphoreName);
  }

  // Unlinks even when the test never created the semaphore, so a name that a launch test left
  // behind is gone.
  void TearDown() override { zov::platform::NamedSemaphore::unlink(semaphoreName); }

  std::string baseSettings() const { return "lockKeyFolder = " + lockDir_.path() + "\nconsoleUser = root\n"; }
  // The old scope is destroyed before the new one is built, so two settings scopes never exist at
  // once. The new text still starts from `baseSettings`, which keeps the lock folder and console
  // user.
  void addSettings(const std::string& extra) {
    settings_.reset();
    settings_ = std::make_unique<ScopedSettings>(baseSettings() + extra);
  }

  // Sets the first state the way `readCommandLine` does: state 5 for a silent run and state 1 for
  // a window run. Tests that start elsewhere overwrite `workflowState` after calling this.
  void start(bool silent, int32_t launchMode) {
    session.silent = silent;
    session.launchMode = launchMode;
    session.workflowState = silent ? kStateSystemCheck : kStateInitScreen;
  }

  // Steps until the machine ends (17, or 18 in a silent run) or stands still; the states stepped.
  std::vector<int32_t> drive(int maxSteps = 40) {
    // Each state is recorded before it is stepped, so the vector ends with the state that stood
    // still or ended the run. For example, {5, 2, 4, 6, 8, 10, 13, 14} ends at 14 because state 14
    // has no work and the state did not change. `maxSteps` only guards against a loop.
    std::vector<int32_t> states;
    for (int i = 0; i < maxSteps; ++i) {
      int32_t state = session.workflowState.load();
      states.push_back(state);
      workflow.step();
      if (state == kStateFinish || (state == kStateErrorScreen && session.silent)) break;
      if (session.workflowState.load() == state) break;
    }
    return states;
  }

  // The engine road as a successful run would go: every step succeeds and writes its next state.
  void scriptSuccessfulRoad() {
    // Only the two download steps write a state here. The download of the applications XML also
    // records a path, as a real download would. The other steps just report success, and the
    // sequences asserted below show that the machine still moves on after them.
    workflow.downloadApplicationsXmlStep = [this](WorkflowManager&) {
      session.setApplicationsXmlPath("/tmp/downloaded-applications.xml");
      workflow.setState(kStateParseApplicationsXml);
      return true;
    };
    workflow.parseApplicationsXmlStep = [](WorkflowManager&) { return true; };
    // Goes straight to the signature check (11). Tests that want to skip that check replace this
    // with one that sets 10.
    workflow.downloadPimStep = [this](WorkflowManager&) {
      workflow.setState(kStateValidatePim);
      return true;
    };
    workflow.loadPimStep = [](WorkflowManager&) { return true; };
    workflow.startInstallThreadStep = [](WorkflowManager&) { return true; };
    workflow.launchNxdStep = [](WorkflowManager&) { return true; };
  }

  // Holds the lock as another process would. A failed ASSERT inside this void helper returns only
  // from the helper, but the failure is still recorded on the test.
  void holdSimpleLock(uint32_t id) {
    heldLocks.push_back(std::make_unique<qubo::SimpleLock>(id));
    ASSERT_TRUE(heldLocks.back()->tryLock());
  }
  void holdSlot(uint32_t id, int slots) {
    heldSlots.push_back(std::make_unique<qubo::SlotSemaphore>(id, slots));
    ASSERT_TRUE(heldSlots.back()->tryAcquire());
  }
  // A null `content` deletes the resource file from the private bundle. Otherwise the file is
  // overwritten with the given text.
  void rewrite(const char* resource, const char* content) {
    std::string path = bundle.resources() + "/" + resource;
    if (content == nullptr) {
      ::unlink(path.c_str());
    } else {
      writeFile(path, content);
    }
  }
  void refuseCaseSensitive() { addSettings("refuseCaseSensitiveVolumes = 1\n"); }

  // Declaration order matters here. `lockDir_` comes before `settings_`, whose initializer reads
  // it. `session` and `view` come before `workflow`, so they are destroyed after it, which is what
  // `init` requires.
  zov::testing::LockKeyFolder lockDir_;
  std::unique_ptr<ScopedSettings> settings_;
  ScopedFakeServices services;
  TestBundle bundle{TestBundle::kProductInfo, TestBundle::kSystemCheck};
  ZOVSessionProxy session;
  RecordingViewMediator view;
  ScriptedWorkflowManager workflow;
  FakeClock clock;
  std::string semaphoreName;
  std::vector<std::unique_ptr<qubo::SimpleLock>> heldLocks;
  std::vector<std::unique_ptr<qubo::SlotSemaphore>> heldSlots;
};

// ---- Error triples -------------------------------------------------------------------------------

struct ErrorCase {
  // `arrange` prepares the failure. `state` is the state stepped once. `code`, `isWarning` and
  // `retryEnabled` are the values the workflow is expected to pass to `setError`.
  const char* name;
  std::function<void(WorkflowTest&)> arrange;
  int32_t state;
  int32_t code;
  bool isWarning;
  bool retryEnabled;
};

class WorkflowErrorTest : public WorkflowTest, public ::testing::WithParamInterface<ErrorCase> {};

// Each row is stepped once from its own state. Lock conflicts are warnings (81, or 82 when a
// deployment slot is taken). Missing or unusable inputs are fatal. A missing engine file at state
// 11 first records 42 and then ends with 72.
const ErrorCase kErrorCases[] = {
    {"SystemCheckFileMissing", [](WorkflowTest& t) { t.rewrite("systemCheck.xml", nullptr); },
     kStateSystemCheck, 1, false, false},
    {"ManagerGroupMissingAfterClientUnmet",
     [](WorkflowTest& t) {
       // The client's requirement asks for OS 9.0.0, which the 6.1.0 source cannot meet, and the
       // manager group is absent. This fails with code 1, the same code as a missing file.
       t.rewrite("systemCheck.xml",
                 "<SystemCheck><checks><os_version_nxdc><majornxdc>9</majornxdc><minornxdc>0</minornxdc>"
                 "<service_pack_nxdc>0</service_pack_nxdc></os_version_nxdc></checks></SystemCheck>");
     },
     kStateSystemCheck, 1, false, false},
    {"BelowBothRequirements",
     [](WorkflowTest& t) { t.workflow.systemCheck().setOsVersionSource(kernel(3, 1, 0)); }, kStateSystemCheck,
     21, false, false},
    {"CaseSensitiveVolumeRefused",
     [](WorkflowTest& t) {
       t.refuseCaseSensitive();
       // Both probes succeed: the home folder resolves, and every volume reports case-sensitive.
       // With the refusing setting, the check ends with 22.
       t.workflow.setSystemProbes({[](std::string& home) {
                                     home = "/home/user";
                                     return true;
                                   },
                                   [](const std::string&, bool& sensitive) {
                                     sensitive = true;
                                     return true;
                                   }});
     },
     kStateSystemCheck, 22, false, false},
    {"ProductInfoMissing", [](WorkflowTest& t) { t.rewrite("productInfo.xml", nullptr); }, kStateBootstrap,
     42, false, false},
    {"ProductInfoUnreadable", [](WorkflowTest& t) { t.rewrite("productInfo.xml", "no xml at all"); },
     kStateBootstrap, 42, false, false},
    {"BootstrapperLockHeldElsewhere", [](WorkflowTest& t) { t.holdSimpleLock(kBootstrapperLockId); },
     kStateBootstrapperLock, 81, true, false},
    {"ZovLockHeldElsewhere", [](WorkflowTest& t) { t.holdSlot(kZovLockId, 1); }, kStateZovLock, 81, true,
     false},
    {"DeploymentLockHeld", [](WorkflowTest& t) { t.holdSimpleLock(kDeploymentLockId); }, kStateDeploymentLock,
     81, true, false},
    {"DeploymentSlotInUse", [](WorkflowTest& t) { t.holdSlot(kDeploymentSlotsId, 255); },
     kStateDeploymentLock, 82, true, false},
    {"ApplicationsXmlUnreadable",
     [](WorkflowTest& t) { t.workflow.parseApplicationsXmlStep = [](WorkflowManager&) { return false; }; },
     kStateParseApplicationsXml, 48, false, false},
    {"EngineNotLoaded",
     [](WorkflowTest& t) { t.workflow.loadPimStep = [](WorkflowManager&) { return false; }; }, kStateLoadPim,
     42, false, false},
    {"EngineUnsignedEndsWith72", [](WorkflowTest& t) { t.workflow.pimPath = "/nonexistent/TavixPIM.dylib"; },
     kStateValidatePim, 72, false, false},
};

// After the error, the state is left unchanged so the driver can retry it. Only a warning without
// Retry lets stepping continue. For example, the lock rows (81, warning, no retry) leave no
// pending action, while every fatal row waits for the user's answer.
TEST_P(WorkflowErrorTest, WindowRunShowsTheErrorAndHoldsTheState) {
  const ErrorCase& c = GetParam();
  start(false, kLaunchModeLegacy);
  c.arrange(*this);
  session.workflowState = c.state;
  view.clear();
  workflow.step();

  EXPECT_EQ(session.exitCode.load(), c.code);
  EXPECT_EQ(session.quitNeedsConfirmation.load(), c.isWarning);
  EXPECT_EQ(session.workflowState.load(), c.state) << "an error leaves the state where it was";
  // This is the workflow's rule as the test sees it. A fatal error, or a warning with Retry, waits
  // for the user. A warning without Retry does not.
  bool waitsForUser = !(c.isWarning && !c.retryEnabled);
  EXPECT_EQ(session.userAnswer.pendingAction() == kActionAwaitingAnswer, waitsForUser);
  std::vector<std::string> screens =
      c.isWarning ? view.callsStartingWith("warning:") : view.callsStartingWith("fatal:");
  ASSERT_FALSE(screens.empty());
  // Every error screen carries the code as a suffix, for example " (Error code: 81)". A warning's
  // text also ends with ":retry" or ":noretry".
  std::string suffix = " (Error code: " + std::to_string(c.code) + ")";
  EXPECT_NE(screens.back().find(suffix), std::string::npos) << screens.back();
  if (c.isWarning) {
    EXPECT_EQ(screens.back().substr(screens.back().rfind(':')), c.retryEnabled ? ":retry" : ":noretry");
  }
}

// A silent run that is not a self-update ends the run. The state becomes 17 with the code, and no
// screen is shown. `quitNeedsConfirmation` still follows the warning flag.
TEST_P(WorkflowErrorTest, SilentRunEndsWithTheCode) {
  const ErrorCase& c = GetParam();
  start(true, kLaunchModeLegacy);
  c.arrange(*this);
  session.workflowState = c.state;
  view.clear();
  workflow.step();

  EXPECT_EQ(session.exitCode.load(), c.code);
  EXPECT_EQ(session.quitNeedsConfirmation.load(), c.isWarning);
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
  EXPECT_TRUE(view.callsStartingWith("fatal:").empty());
  EXPECT_TRUE(view.callsStartingWith("warning:").empty());
}

// In a self-update run the error goes to the desktop client instead. The last ERROR message
// carries the code, sub-code 0 and the warning flag. The answer state becomes awaiting, and the
// state is held until the client replies.
TEST_P(WorkflowErrorTest, SelfUpdateRunSendsOneErrorAndWaitsForTheClient) {
  const ErrorCase& c = GetParam();
  start(true, kLaunchModeSelfUpdate);
  c.arrange(*this);
  session.workflowState = c.state;
  workflow.step();

  std::vector<std::string> errors;
  for (const std::string& message : services.ipc->sent()) {
    if (message.rfind("ERROR:", 0) == 0) errors.push_back(message);
  }
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "ERROR::" + std::to_string(c.code) + ":0:" + (c.isWarning ? "true" : "false"))
      << "the channel gets the code, sub-code 0 and the warning flag";
  EXPECT_EQ(session.userAnswer.screenState(), kScreenAwaitingAnswer);
  EXPECT_EQ(session.workflowState.load(), c.state);
}

// Names each instance after the case's `name`, so a failure reports, for example,
// States/WorkflowErrorTest.WindowRunShowsTheErrorAndHoldsTheState/ZovLockHeldElsewhere.
INSTANTIATE_TEST_SUITE_P(States, WorkflowErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Happy paths -------------------------------------------------------------------------------

TEST_F(WorkflowTest, SilentEsdRunSkipsTheZovLockAndTheDownloads) {
  // Silent ESD skips state 3, so the ZOV lock is never taken. With the applications path already
  // pointing at an existing file, it also goes from 6 to 8 and from 8 to 10, skipping both
  // downloads and the signature check.
  start(true, kLaunchModeEsd);
  scriptSuccessfulRoad();
  session.setApplicationsXmlPath(bundle.installerFolder() + "/packages/ApplicationInfo.xml");
  std::vector<int32_t> states = drive();
  EXPECT_EQ(states, (std::vector<int32_t>{5, 2, 4, 6, 8, 10, 13, 14}));
  // The lock is free only if the workflow never took it. A second holder in this process can
  // acquire it.
  qubo::SlotSemaphore other(kZovLockId, 1);
  EXPECT_TRUE(other.tryAcquire()) << "a silent ESD run never takes the ZOV lock";
}

TEST_F(WorkflowTest, WindowEsdRunTakesTheZovLock) {
  // Unlike the silent ESD run, the window run takes the ZOV lock in state 3. It still goes from 6
  // to 8 without a path set. The lock stays held after the run, because only state 17 releases it.
  start(false, kLaunchModeEsd);
  scriptSuccessfulRoad();
  std::vector<int32_t> states = drive();
  EXPECT_EQ(states, (std::vector<int32_t>{1, 5, 2, 4, 3, 6, 8, 10, 13, 14}));
  qubo::SlotSemaphore other(kZovLockId, 1);
  EXPECT_FALSE(other.tryAcquire());
  EXPECT_EQ(view.callsStartingWith("progressScreen:").back(),
            "progressScreen:Installing Nimbrel desktop:noquit");
}

TEST_F(WorkflowTest, ProductMediaRunFailsParsingWith48) {
  // With the real parser and a downloaded path that does not exist, state 8 fails with 48. In a
  // silent run that moves to 17, and `drive` stops after stepping it.
  start(true, kLaunchModeProductMedia);
  scriptSuccessfulRoad();
  workflow.parseApplicationsXmlStep = nullptr;  // this build's parsing
  std::vector<int32_t> states = drive();
  EXPECT_EQ(states, (std::vector<int32_t>{5, 2, 4, 3, 6, 7, 8, 17}));
  EXPECT_EQ(session.exitCode.load(), 48);
}

// State 6 reads the session's applications path. An existing regular file goes straight to parsing
// (7 to 8, here called kStateParseApplicationsXml) in both modes. An empty path, a missing file or
// a directory goes to the download.
TEST_F(WorkflowTest, ExistingApplicationsXmlSkipsTheDownloadInAnyMode) {
  TempDir dir;
  writeFile(dir / "applications.xml", "<applications/>");
  for (int32_t mode : {kLaunchModeLegacy, kLaunchModeSelfUpdate}) {
    session.launchMode = mode;
    session.setApplicationsXmlPath(dir / "applications.xml");
    session.workflowState = kStateDeploymentLock;
    workflow.step();
    EXPECT_EQ(session.workflowState.load(), kStateParseApplicationsXml) << launchModeName(mode);
  }
  for (const std::string& path : {std::string(), dir / "missing.xml", dir.path()}) {
    session.launchMode = kLaunchModeLegacy;
    session.setApplicationsXmlPath(path);
    session.workflowState = kStateDeploymentLock;
    workflow.step();
    EXPECT_EQ(session.workflowState.load(), kStateDownloadApplicationsXml) << "'" << path << "'";
  }
}

// A full window run on the legacy road. It shows whole-step progress of 1, 2, 3 and 5 percent, a
// progress screen that begins as "Initializing Installer" with Quit, and ends on the download
// title.
TEST_F(WorkflowTest, WindowRunShowsProgressAndTitlesOnTheWay) {
  start(false, kLaunchModeLegacy);
  scriptSuccessfulRoad();
  workflow.downloadPimStep = [this](WorkflowManager&) {
    // Sets 10 directly so the run skips state 11. SignatureCheckTest covers that state.
    workflow.setState(kStateLoadPim);  // the signature step has its own tests
    return true;
  };
  std::vector<int32_t> states = drive();
  EXPECT_EQ(states, (std::vector<int32_t>{1, 5, 2, 4, 3, 6, 7, 8, 9, 10, 13, 14}));
  EXPECT_EQ(view.callsStartingWith("percent:"),
            (std::vector<std::string>{"percent:1.0", "percent:2.0", "percent:3.0", "percent:5.0"}));
  EXPECT_EQ(view.callsStartingWith("progressScreen:").front(), "progressScreen:Initializing Installer:quit");
  EXPECT_EQ(view.callsStartingWith("progressScreen:").back(),
            "progressScreen:Downloading Nimbrel desktop:quit");

  // The install thread moves on to the helper step; then the client is launched.
  workflow.setState(kStatePtvHelper);
  // After the helper step (12) comes the client launch (16), and then the finish (17). The last
  // wait recorded by the fake clock is five seconds, the window ends with closeUI, and the exit
  // code stays 0.
  states = drive();
  EXPECT_EQ(states, (std::vector<int32_t>{12, 16, 17}));
  EXPECT_EQ(view.callsStartingWith("title:").back(), "title:Launching Nimbrel desktop");
  EXPECT_EQ(view.callsStartingWith("percent:").back(), "percent:99.5");
  EXPECT_EQ(view.calls().back(), "closeUI");
  ASSERT_FALSE(clock.waits().empty());
  EXPECT_EQ(clock.waits().back(), std::chrono::seconds(5));
  EXPECT_EQ(session.exitCode.load(), 0);
}

TEST_F(WorkflowTest, ClientRequirementUnmetButManagerMetGoesOn) {
  // Kernel 4.4.0 fails the client's check but passes the manager's. Only the log records the
  // client failure. No code is set, and the run moves on to state 2 with the system check path
  // stored in the session.
  start(true, kLaunchModeLegacy);
  workflow.systemCheck().setOsVersionSource(kernel(4, 4, 0));
  LogCapture log;
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateBootstrap);
  EXPECT_EQ(session.exitCode.load(), 0);
  EXPECT_TRUE(log.contains("FATAL NXDC System check failed"));
  EXPECT_TRUE(log.contains("INFO PTV System requirements check passed"));
  EXPECT_EQ(session.systemCheckXmlPath(), bundle.resources() + "/systemCheck.xml");
}

// ---- System check: case-sensitive volumes ------------------------------------------------------

struct CaseProbeCase {
  // Each case says whether the probe of "/" and the probe of the home folder succeed, and what
  // they report. It also gives the expected code and, when refused, the log line that names the
  // sensitive place.
  const char* name;
  bool bootTested, bootSensitive, homeTested, homeSensitive;
  int32_t expectedCode;
  const char* expectedLine;
};

// Refusal needs both probes to succeed. If either probe fails, the whole check passes, even when
// the other probe reports sensitive. For example, BootProbeFailedCountsAsPass has a sensitive home
// folder and still ends with 0.
const CaseProbeCase kCaseProbeCases[] = {
    {"BootVolumeSensitive", true, true, true, false, 22, "ERROR Drive is Case sensitive. Cannot Install."},
    {"HomeOnlySensitive", true, false, true, true, 22,
     "ERROR User folder is Case sensitive. Cannot Install."},
    {"NeitherSensitive", true, false, true, false, 0, nullptr},
    {"BootProbeFailedCountsAsPass", false, true, true, true, 0, nullptr},
    {"HomeProbeFailedCountsAsPass", true, true, false, true, 0, nullptr},
};

class CaseProbeTest : public WorkflowTest, public ::testing::WithParamInterface<CaseProbeCase> {};

TEST_P(CaseProbeTest, RefusesOnlyWhenBothProbesSucceed) {
  const CaseProbeCase& c = GetParam();
  addSettings("refuseCaseSensitiveVolumes = 1\n");
  // The volume probe tells the boot volume ("/") from the home folder by path. It returns false
  // when that probe is meant to fail, and then leaves `sensitive` untouched. Capturing `c` by
  // reference is fine because the parameter lives for the whole test.
  workflow.setSystemProbes({[](std::string& home) {
                              home = "/home/someone";
                              return true;
                            },
                            [&c](const std::string& path, bool& sensitive) {
                              bool boot = path == "/";
                              if (!(boot ? c.bootTested : c.homeTested)) return false;
                              sensitive = boot ? c.bootSensitive : c.homeSensitive;
                              return true;
                            }});
  start(true, kLaunchModeLegacy);
  LogCapture log;
  workflow.step();
  EXPECT_EQ(session.exitCode.load(), c.expectedCode);
  if (c.expectedLine != nullptr) {
    EXPECT_TRUE(log.contains(c.expectedLine));
  }
  if (c.expectedCode == 0) {
    EXPECT_EQ(session.workflowState.load(), kStateBootstrap);
  }
}

INSTANTIATE_TEST_SUITE_P(Probes, CaseProbeTest, ::testing::ValuesIn(kCaseProbeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowTest, CaseSensitiveVolumesAreAcceptedUnlessTheSettingRefusesThem) {
  // Without refuseCaseSensitiveVolumes, the probe is never called. The count stays at 0 and the
  // run goes on to state 2.
  int probes = 0;
  workflow.setSystemProbes({[](std::string& home) {
                              home = "/root";
                              return true;
                            },
                            [&probes](const std::string&, bool& sensitive) {
                              ++probes;
                              sensitive = true;
                              return true;
                            }});
  start(true, kLaunchModeLegacy);
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateBootstrap);
  EXPECT_EQ(probes, 0);
}

// Uses the real probes rather than the seams. The expected 22 means the machine running this test
// has a case-sensitive boot volume or home folder.
TEST_F(WorkflowTest, RealProbeRefusesThisMachinesCaseSensitiveVolumesWhenAskedTo) {
  addSettings("refuseCaseSensitiveVolumes = 1\n");
  start(true, kLaunchModeLegacy);
  workflow.step();
  EXPECT_EQ(session.exitCode.load(), 22);
}

// ---- Bootstrap ---------------------------------------------------------------------------------

TEST_F(WorkflowTest, BootstrapReadsStoredCredentialsAndTheProductInformation) {
  // The fake credential store provides a stored user name and password. Bootstrap copies the user
  // name into the session and hands both values to analytics. The loop at the end checks that the
  // password never appears in any log line.
  services.store->userName = "storedUser";
  services.store->password = "storedSecret";
  start(true, kLaunchModeEsd);
  session.workflowState = kStateBootstrap;
  LogCapture log;
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateBootstrapperLock);
  EXPECT_EQ(session.productInfo.getAppletID(), "NXD_Installer");
  EXPECT_EQ(session.productInfoXmlPath(), bundle.resources() + "/productInfo.xml");
  EXPECT_EQ(session.proxyUserName(), "storedUser");
  std::vector<std::string> calls = services.analytics->calls();
  // An ESD run first switches analytics to the old event names, and only then passes the proxy
  // credentials.
  EXPECT_EQ(calls,
            (std::vector<std::string>{"oldEventNames:true", "proxyCredentials:storedUser:storedSecret"}));
  EXPECT_TRUE(log.contains("INFO Bootstrap ZOV is successful"));
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("storedSecret"), std::string::npos) << line;
}

// No oldEventNames call is made at all in a legacy run.
TEST_F(WorkflowTest, BootstrapOfALegacyRunKeepsTheCurrentEventNames) {
  start(true, kLaunchModeLegacy);
  session.workflowState = kStateBootstrap;
  workflow.step();
  for (const std::string& call : services.analytics->calls())
    EXPECT_EQ(call.find("oldEventNames"), std::string::npos);
}

// ---- Warnings in a window run --------------------------------------------------------------------

TEST_F(WorkflowTest, LockWarningIsShownOnceAndTheStateRetriedUntilTheLockIsFree) {
  // A deployment lock held elsewhere gives a warning without Retry. Across three steps the warning
  // screen appears only once, while the state is retried each time. After the holder lets go, the
  // next step moves on and the window returns to the progress screen.
  start(false, kLaunchModeLegacy);
  auto holder = std::make_unique<qubo::SimpleLock>(kDeploymentLockId);
  ASSERT_TRUE(holder->tryLock());
  session.workflowState = kStateDeploymentLock;
  view.clear();
  for (int tick = 0; tick < 3; ++tick) workflow.step();
  EXPECT_EQ(view.callsStartingWith("warning:").size(), 1u);
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionNone)
      << "a warning without Retry does not stop stepping";
  EXPECT_EQ(session.workflowState.load(), kStateDeploymentLock);

  holder.reset();
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateDownloadApplicationsXml);
  EXPECT_EQ(view.calls().back(), "progressScreen:Initializing Installer:quit");
}

// Even though Retry is requested, code 206 becomes a warning without it. Stepping goes on, and the
// title asks the user to connect to the internet.
TEST_F(WorkflowTest, NetworkErrorNeverOffersRetry) {
  start(false, kLaunchModeLegacy);
  session.exitCode = 0;
  workflow.setError(206, true, true);
  EXPECT_EQ(session.userAnswer.pendingAction(), kActionNone) << "206 is a warning without Retry";
  EXPECT_EQ(view.calls().back(), "title:Please connect to internet, then try again.");
}

// ---- Progress ----------------------------------------------------------------------------------

TEST_F(WorkflowTest, SelfUpdateProgressIsSentOnlyWhenTheWholePercentGrows) {
  // A message is sent only when the whole percent grows. 1.0 is sent. 1.9 is not, since its whole
  // part is still 1. 2.0 is sent and 2.5 is not. 99.5 is sent, since 99 is greater than 2, and it
  // keeps its fraction. The session records the last value, and nothing goes to the window.
  start(true, kLaunchModeSelfUpdate);
  for (float percent : {1.0f, 1.9f, 2.0f, 2.5f, 99.5f}) workflow.updateProgress(percent, false, true);
  EXPECT_EQ(services.ipc->sent(),
            (std::vector<std::string>{"PROGRESS:1.0:false:true", "PROGRESS:2.0:false:true",
                                      "PROGRESS:99.5:false:true"}));
  EXPECT_FLOAT_EQ(session.progress.load(), 99.5f);
  EXPECT_TRUE(view.callsStartingWith("percent:").empty());
}

TEST_F(WorkflowTest, SilentProgressOutsideSelfUpdateGoesNowhere) {
  // A silent run outside self-update sends nothing to the channel or the window. The session's
  // progress is not even updated.
  start(true, kLaunchModeLegacy);
  workflow.updateProgress(50.0f, false, false);
  EXPECT_TRUE(services.ipc->sent().empty());
  EXPECT_TRUE(view.callsStartingWith("percent:").empty());
  EXPECT_FLOAT_EQ(session.progress.load(), 0.0f);
}

// ---- Self-update error routing --------------------------------------------------------------------

TEST_F(WorkflowTest, SelfUpdateErrorThatCannotBeSentEndsTheRunAsACancel) {
  // If the ERROR message cannot be sent, no answer will come. The run is marked as cancelling, so
  // the headless loop does not wait, and the code stays recorded.
  start(true, kLaunchModeSelfUpdate);
  services.ipc->sendsSucceed = false;
  workflow.setError(207, true, true);
  EXPECT_EQ(session.exitCode.load(), 207);
  EXPECT_EQ(session.userAnswer.screenState(), kScreenCancelling);
}

TEST_F(WorkflowTest, SelfUpdateChannelEndingAsTheErrorIsSentStillEndsTheRun) {
  start(true, kLaunchModeSelfUpdate);
  session.workflowState = kStateDownloadApplicationsXml;
  // The reader sees the channel end right after the packet went out: nobody will ever answer it.
  services.ipc->whileSendingError = [this] { session.userAnswer.cancel(); };
  workflow.setError(207, true, true);
  ASSERT_EQ(session.userAnswer.screenState(), kScreenCancelling) << "the headless loop would wait forever";
  // `runSilent` returns true and reaches 17 with the error's code, rather than waiting for an
  // answer from a client that is gone.
  EXPECT_TRUE(workflow.runSilent());
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
  EXPECT_EQ(session.exitCode.load(), 207);
}

// ---- Signature check -----------------------------------------------------------------------------

class SignatureCheckTest : public WorkflowTest {
 public:
  // Trusts only the maker's root certificate for this test's engine checks.
  SignatureCheckTest() {
    addSettings("signingTrustAnchor = " + SigningAuthorities::shared().maker.rootCertificatePath() + "\n");
  }
  std::string engine(const CertificateFiles* signer) {
    std::string path = dir / "TavixPIM.dylib";
    writeFile(path, "the engine's bytes", 0755);
    if (signer != nullptr) signFile(path, *signer);
    return path;
  }
  TempDir dir{"zov-engine"};
};

TEST_F(SignatureCheckTest, EngineSignedByTheMakerGoesOnToLoading) {
  start(true, kLaunchModeLegacy);
  // The engine is signed by the trusted maker, so state 11 passes and moves to loading (10)
  // without setting any code.
  workflow.pimPath = engine(&SigningAuthorities::shared().makerSigner);
  session.workflowState = kStateValidatePim;
  LogCapture log;
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateLoadPim);
  EXPECT_EQ(session.exitCode.load(), 0);
  EXPECT_TRUE(log.contains("INFO pim validation successful"));
}

struct RefusedEngineCase {
  const char* name;
  bool signedByLookAlike;
  bool alteredAfterSigning;
};

// Three kinds of refused engine: unsigned, signed by an authority that is not trusted, and signed
// by the maker but changed afterwards.
const RefusedEngineCase kRefusedEngineCases[] = {
    {"Unsigned", false, false},
    {"SignedByALookAlikeAuthority", true, false},
    {"AlteredAfterSigning", false, true},
};

class RefusedEngineTest : public SignatureCheckTest,
                          public ::testing::WithParamInterface<RefusedEngineCase> {};

TEST_P(RefusedEngineTest, Records42AndThenKeeps72) {
  const RefusedEngineCase& c = GetParam();
  start(false, kLaunchModeLegacy);
  const CertificateFiles* signer = nullptr;
  if (c.signedByLookAlike) signer = &SigningAuthorities::shared().lookAlikeSigner;
  if (c.alteredAfterSigning) signer = &SigningAuthorities::shared().makerSigner;
  workflow.pimPath = engine(signer);
  // Overwrites the first byte after signing, so the signature no longer matches the file's
  // contents.
  if (c.alteredAfterSigning) {
    std::string bytes = readFile(workflow.pimPath);
    bytes[0] = 'T';
    writeFile(workflow.pimPath, bytes, 0755);
  }
  session.workflowState = kStateValidatePim;
  LogCapture log;
  // One step shows two fatal screens, first 42 and then 72. The recorded code ends as 72, the
  // state stays at 11, and the log names the library and the failed certificate match.
  workflow.step();
  std::vector<std::string> fatals = view.callsStartingWith("fatal:");
  ASSERT_EQ(fatals.size(), 2u);
  EXPECT_NE(fatals[0].find("(Error code: 42)"), std::string::npos);
  EXPECT_NE(fatals[1].find("(Error code: 72)"), std::string::npos);
  EXPECT_EQ(session.exitCode.load(), 72);
  EXPECT_EQ(session.workflowState.load(), kStateValidatePim);
  EXPECT_TRUE(log.contains("ERROR could not get the CANameChain of the library " + workflow.pimPath));
  EXPECT_TRUE(log.contains(
      "ERROR PIM Validation Failed:Process certificate didnt match to Tavix certificate! CANameChain: "));
}

INSTANTIATE_TEST_SUITE_P(Engines, RefusedEngineTest, ::testing::ValuesIn(kRefusedEngineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignatureCheckTest, LegacyAndSelfUpdateRunsGoThroughEveryState) {
  // In both modes a silent run visits every state, including 9 and 11. `releaseLocks` after each
  // pass frees states 4 and 3, so the second pass can take them again.
  for (int32_t mode : {kLaunchModeLegacy, kLaunchModeSelfUpdate}) {
    start(true, mode);
    scriptSuccessfulRoad();
    std::string path = engine(&SigningAuthorities::shared().makerSigner);
    workflow.downloadPimStep = [this, path](WorkflowManager&) {
      workflow.pimPath = path;
      workflow.setState(kStateValidatePim);
      return true;
    };
    std::vector<int32_t> states = drive();
    EXPECT_EQ(states, (std::vector<int32_t>{5, 2, 4, 3, 6, 7, 8, 9, 11, 10, 13, 14})) << launchModeName(mode);
    workflow.releaseLocks();
  }
  // A self-update run reports its progress to the client.
  std::vector<std::string> progress;
  // Only the self-update pass sends PROGRESS messages, because a silent legacy run sends none. The
  // list therefore holds exactly that pass's four steps, each with cancel disabled.
  for (const std::string& message : services.ipc->sent()) {
    if (message.rfind("PROGRESS:", 0) == 0) progress.push_back(message);
  }
  EXPECT_EQ(progress, (std::vector<std::string>{"PROGRESS:1.0:false:false", "PROGRESS:2.0:false:false",
                                                "PROGRESS:3.0:false:false", "PROGRESS:5.0:false:false"}));
}

// ---- Start of the install --------------------------------------------------------------------------

TEST_F(WorkflowTest, InstallThreadThatCannotStartEndsTheRunAsAFailure) {
  // When the install thread cannot start, the run goes to 17. The code is -1 only if no code was
  // recorded before. A code already set, such as 46, is kept.
  workflow.startInstallThreadStep = [](WorkflowManager&) { return false; };
  start(true, kLaunchModeLegacy);
  session.workflowState = kStateStartInstall;
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
  EXPECT_EQ(session.exitCode.load(), -1);

  session.exitCode = 46;
  session.workflowState = kStateStartInstall;
  workflow.step();
  EXPECT_EQ(session.exitCode.load(), 46) << "a recorded code stays";
}

// ---- Helper step ---------------------------------------------------------------------------------

TEST_F(WorkflowTest, HelperStepIsSkippedInAutoUpdateAndItsFailureOnlyLogged) {
  // In auto-update mode the helper step sends nothing and moves to 16.
  session.autoUpdate = true;
  session.workflowState = kStatePtvHelper;
  workflow.step();
  EXPECT_TRUE(services.ipc->sent().empty());
  EXPECT_EQ(session.workflowState.load(), kStateLaunchNxd);

  // Outside auto-update the helper is launched over the channel. Here the launch fails, and that
  // is only logged, as a warning and a fatal line. The state still moves to 16.
  session.autoUpdate = false;
  session.workflowState = kStatePtvHelper;
  LogCapture log;
  workflow.step();
  EXPECT_EQ(services.ipc->sent(), (std::vector<std::string>{"launchHelper"}));
  EXPECT_TRUE(log.contains("WARN Failed to launch PTVHelper process!"));
  EXPECT_TRUE(log.contains("FATAL WorkflowManager: Failed to launch PTVHelper"));
  EXPECT_EQ(session.workflowState.load(), kStateLaunchNxd);
}

TEST_F(WorkflowTest, LaunchedHelperGetsReinitAndItsChannelClosed) {
  // If the helper launch succeeds and the helper is marked as launched, it is sent REINIT and then
  // its channel is closed, in that order.
  services.ipc->helperResult = 0;
  session.helperLaunched = true;
  session.workflowState = kStatePtvHelper;
  workflow.step();
  EXPECT_EQ(services.ipc->sent(), (std::vector<std::string>{"launchHelper", "REINIT", "closeHelperChannel"}));
}

// ---- Client launch -------------------------------------------------------------------------------

TEST_F(WorkflowTest, ElevatedCopyOfAnAutoUpdatePostsTheLauncherAndLeavesTheName) {
  // The launcher's semaphore is created with a count of 0. The elevated copy (shouldLaunchNXD
  // false) in auto-update mode posts it, so `wait` returns at once. It then removes the name, so a
  // later open without create fails.
  zov::platform::NamedSemaphore launcher;
  ASSERT_TRUE(launcher.open(semaphoreName, true, 0666, 0));
  start(false, kLaunchModeLegacy);
  session.shouldLaunchNXD = false;
  session.autoUpdate = true;
  session.workflowState = kStateLaunchNxd;
  LogCapture log;
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
  EXPECT_TRUE(log.contains("INFO Auto Update Mode: Sent the event to ZOV as NXDLUancher to Launch NXD"));
  EXPECT_TRUE(launcher.wait()) << "the launcher's semaphore was posted";
  zov::platform::NamedSemaphore again;
  EXPECT_FALSE(again.open(semaphoreName, false, 0, 0)) << "the name is removed after the post";
  // Of the road, only `isCustomizedMode` is consulted. The client itself is never launched from
  // this copy, but the launching title and 99.5 percent are still shown once.
  EXPECT_EQ(workflow.roadCalls(), (std::vector<std::string>{"isCustomizedMode"}));
  EXPECT_EQ(view.callsStartingWith("title:"), (std::vector<std::string>{"title:Launching Nimbrel desktop"}));
  EXPECT_EQ(view.callsStartingWith("percent:"), (std::vector<std::string>{"percent:99.5"}));
}

TEST_F(WorkflowTest, ElevatedCopyWithoutAutoUpdateSignalsNothing) {
  // An elevated copy outside auto-update never creates the launcher's semaphore. It finishes with
  // state 17.
  session.shouldLaunchNXD = false;
  session.workflowState = kStateLaunchNxd;
  workflow.step();
  zov::platform::NamedSemaphore probe;
  EXPECT_FALSE(probe.open(semaphoreName, false, 0, 0));
  EXPECT_EQ(session.workflowState.load(), kStateFinish);
}

TEST_F(WorkflowTest, CustomizedRunWritesTheLaunchXmlToTheGivenPath) {
  // This customized mode sets invocationKind 1, which makes state 16 write the launch XML to the
  // session's given path, as the recorded road calls show.
  workflow.customizedModeStep = [this](WorkflowManager&) {
    session.invocationKind = 1;
    return true;
  };
  session.shouldLaunchNXD = false;
  session.setNbmInputXmlPath("/tmp/launch.xml");
  session.workflowState = kStateLaunchNxd;
  workflow.step();
  EXPECT_EQ(workflow.roadCalls(),
            (std::vector<std::string>{"isCustomizedMode", "writeLaunchXml:/tmp/launch.xml"}));
}

TEST_F(WorkflowTest, FailedClientLaunchShowsTheFatalScreenAndStopsAt18) {
  // Here the road's own client launch fails. The state becomes 18, the fatal screen with a link is
  // followed by an enabled Quit button, and no exit code is recorded.
  start(false, kLaunchModeLegacy);
  session.workflowState = kStateLaunchNxd;
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateErrorScreen);
  std::vector<std::string> calls = view.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "fatal:Installer failed to initialize.:link");
  EXPECT_EQ(calls.back(), "quitButton:on");
  EXPECT_EQ(session.exitCode.load(), 0) << "the launch failure records no code";
}

TEST_F(WorkflowTest, ClientOfAnOldSystemIsTheManager) {
  // On kernel 4.4.0 the client's requirement is unmet, so the launching title names the manager
  // instead of the desktop client.
  workflow.systemCheck().setOsVersionSource(kernel(4, 4, 0));
  workflow.launchNxdStep = [](WorkflowManager&) { return true; };
  start(false, kLaunchModeLegacy);
  session.workflowState = kStateLaunchNxd;
  workflow.step();
  EXPECT_EQ(view.callsStartingWith("title:"), (std::vector<std::string>{"title:Launching Portivo"}));
}

// ---- End states ------------------------------------------------------------------------------------

TEST_F(WorkflowTest, FinishReleasesBothLocksOnceAndClosesTheWindow) {
  // Steps 4 and then 3, which takes both instance locks. A second holder of the bootstrapper lock
  // is refused while they are held.
  start(false, kLaunchModeLegacy);
  session.workflowState = kStateBootstrapperLock;
  workflow.step();
  workflow.step();
  ASSERT_EQ(session.workflowState.load(), kStateDeploymentLock);
  {
    qubo::SimpleLock other(kBootstrapperLockId);
    EXPECT_FALSE(other.tryLock());
  }
  // State 17 closes the window, stops the channel and releases both locks, so other holders can
  // take them. A second `releaseLocks` still returns true and logs no release failure.
  session.workflowState = kStateFinish;
  LogCapture log;
  workflow.step();
  EXPECT_EQ(view.calls().back(), "closeUI");
  EXPECT_TRUE(services.ipc->stopFlag());
  qubo::SimpleLock otherBootstrapper(kBootstrapperLockId);
  EXPECT_TRUE(otherBootstrapper.tryLock());
  qubo::SlotSemaphore otherZov(kZovLockId, 1);
  EXPECT_TRUE(otherZov.tryAcquire());
  EXPECT_TRUE(workflow.releaseLocks());
  EXPECT_TRUE(log.lines().empty() || log.lines().back().find("release") == std::string::npos);
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("Failed to release"), std::string::npos);
}

TEST_F(WorkflowTest, RememberedCredentialsRefreshTheStoreAtTheEnd) {
  // With rememberCredentials set, state 17 opens the credential store once and frees it once.
  session.rememberCredentials = true;
  session.workflowState = kStateFinish;
  workflow.step();
  EXPECT_EQ(services.store->opened.load(), 1);
  EXPECT_EQ(services.store->freed.load(), 1);
}

TEST_F(WorkflowTest, SilentRunStopsAtTheErrorScreenAndAWindowRunWaits) {
  // In a silent run, `runSilent` ends as soon as the state is 18.
  start(true, kLaunchModeLegacy);
  session.workflowState = kStateErrorScreen;
  EXPECT_TRUE(workflow.runSilent()) << "the loop ends at 18 in a silent run";

  // A window run at 18 does nothing and waits for the user's answer on the error screen.
  start(false, kLaunchModeLegacy);
  session.workflowState = kStateErrorScreen;
  view.clear();
  workflow.step();
  EXPECT_EQ(session.workflowState.load(), kStateErrorScreen);
  EXPECT_TRUE(view.calls().empty());
}

TEST_F(WorkflowTest, StatesWithoutWorkChangeNothing) {
  // The states without work include 14, where the install thread moves the machine on, and values
  // outside the table, such as negative ones. None of them changes the state, the window or the
  // road.
  for (int32_t state : {0, 14, 15, 19, -3}) {
    session.workflowState = state;
    view.clear();
    workflow.step();
    EXPECT_EQ(session.workflowState.load(), state);
    EXPECT_TRUE(view.calls().empty());
    EXPECT_TRUE(workflow.roadCalls().empty());
  }
}

// ---- Package download notifications -----------------------------------------------------------------

TEST_F(WorkflowTest, ProgressNotificationIsPrintedAndOtherTypesPrintNothing) {
  // A status notification and an unknown type both return 0 and print nothing. The download steps
  // ask the operation for its status themselves.
  tavix::PackageDownloadManager::PDMStatus status(-50, true, "P:-50,PS:0,G:-50");
  int32_t statusType = tavix::PackageDownloadManager::PDM_MSG_STATUS;
  int32_t unknown = 7;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(workflow.notify(&statusType, &status, sizeof(status)), 0);
  EXPECT_EQ(workflow.notify(&unknown, &status, sizeof(status)), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // Only a progress notification is printed, as one line with its percent.
  tavix::PackageDownloadManager::PDMProgress progress;
  progress.percent = 42;
  int32_t progressType = tavix::PackageDownloadManager::PDM_MSG_PROGRESS;
  ::testing::internal::CaptureStdout();
  workflow.notify(&progressType, &progress, sizeof(progress));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Progress of PDM is 42\n");
}

}  // namespace
}  // namespace zov::testing
