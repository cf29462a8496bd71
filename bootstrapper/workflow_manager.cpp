/*
 * Drives one installer run as a state machine over session_->workflowState. The worker or silent
 * loop calls step() once per tick, and step() runs the handler for the current state. Each handler
 * either calls setState() to move on, or calls setError() and leaves the state as it was, so the
 * same state runs again on the next tick. setError() handles a failure in one of two ways: in
 * silent runs it records the exit code and reports it over IPC or finishes the run, and in UI runs
 * it shows the error and may make the loop wait for the user. The bootstrapper and ZOV locks taken
 * by the lock states stay held until stepFinish() releases them. init() must succeed before any
 * member that reads session_ or viewMediator_ is used.
 */
#include "bootstrapper/workflow_manager.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/error_codes.h"
#include "bootstrapper/launch/launcher_signal.h"
#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/services/ipc_wrapper.h"
#include "bootstrapper/services/view_mediator.h"
#include "bootstrapper/stored_proxy_credentials.h"
#include "bootstrapper/workflow_clock.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/codesign/code_signature.h"
#include "foundation/codesign/verified_library.h"
#include "foundation/files/file_utils.h"
#include "foundation/locks/lock_probes.h"
#include "foundation/locks/simple_lock.h"
#include "foundation/locks/slot_semaphore.h"
#include "foundation/logging/logger.h"
#include "platform/named_semaphore.h"
#include "platform/settings.h"

namespace {

// Set by each successful init() and read through getCurrentSessionProxy() and
// getCurrentViewMediator(). They stay null until the first init, and a later init replaces them
// for the whole process.
std::atomic<ZOVSessionProxy*> currentSession{nullptr};
std::atomic<ViewMediator*> currentViewMediator{nullptr};

// The instance locks of the run and the deployment locks of other installers (System V keys).
constexpr uint32_t kBootstrapperLockId = 0x232AEA8;
constexpr uint32_t kZovLockId = 0x4394AC9D;
constexpr uint32_t kDeploymentLockId = 0x7D026448;
constexpr uint32_t kDeploymentSlotSemaphoreId = 0x856E61;
constexpr int kDeploymentSlots = 255;

// The pause after a successful client launch. It goes through clock_, so whichever clock
// setClock() installed decides how long it really takes.
constexpr auto kLaunchPause = std::chrono::seconds(5);

// The whole part of a percent; anything that is not a finite number counts as 0.
int64_t wholePercent(float percent) {
  // Clamping before the cast keeps the float-to-integer conversion in range, because an
  // out-of-range conversion is undefined. For example, 3.9 gives 3, -0.5 gives 0, 1e20 gives
  // 1000000000, and NaN or infinity give 0.
  if (!std::isfinite(percent)) return 0;
  return static_cast<int64_t>(std::clamp(percent, -1.0e9f, 1.0e9f));
}

}  // namespace

ZOVSessionProxy* getCurrentSessionProxy() { return currentSession.load(); }

ViewMediator* getCurrentViewMediator() { return currentViewMediator.load(); }

// Uses the system clock and the real console-folder and case-sensitivity probes by default.
// setClock() and setSystemProbes() can replace them before the run starts.
WorkflowManager::WorkflowManager()
    : logger_(std::make_unique<qubo::Logger>("ZOV", "", "NXD", "ZOV", "WorkflowManager")),
      pdmLogger_(std::make_unique<qubo::Logger>("ZOV", "", "NXD", "ZOV", "PDM")),
      clock_(&WorkflowClock::system()),
      probes_{getConsoleUserFolder, isVolumeCaseSensitive} {}

// Stopping here makes sure no thread that uses this object outlives it.
WorkflowManager::~WorkflowManager() { stopThreads(); }

bool WorkflowManager::init(ZOVSessionProxy* session, ViewMediator* viewMediator) {
  // A null argument makes init fail without touching any state, so initialized stays false. The
  // tests expect startWorkerThread() to refuse to start in that case.
  if (session == nullptr || viewMediator == nullptr) return false;
  session_ = session;
  viewMediator_ = viewMediator;
  currentSession = session;
  currentViewMediator = viewMediator;
  pimPath.clear();
  initialized = true;
  return true;
}

void WorkflowManager::setClock(WorkflowClock* clock) {
  // Passing null puts the system clock back rather than leaving clock_ null.
  clock_ = clock != nullptr ? clock : &WorkflowClock::system();
}

void WorkflowManager::setSystemProbes(SystemProbes probes) { probes_ = std::move(probes); }

void WorkflowManager::setLauncherSemaphoreName(const std::string& name) { launcherSemaphoreName_ = name; }

bool WorkflowManager::isSilent() const { return session_->silent.load(); }

int32_t WorkflowManager::launchMode() const { return session_->launchMode.load(); }

void WorkflowManager::setState(int32_t state) {
  // exchange() returns the old state atomically, so the comparison sees the true previous value
  // even while other threads also set the state. Setting the same state again writes nothing to
  // the log.
  int32_t previous = session_->workflowState.exchange(state);
  // The process id ties the line to its run in a log that several installers may write at once.
  if (previous != state) logger_->info("Workflow state %d -> %d (process %d)", previous, state, ::getpid());
}

void WorkflowManager::showProgressScreen() {
  viewMediator_->enableProgressScreen(
      session_->utils.getLocalizedString("$$$/ZOV/InstallPackage=Initializing Installer"), true);
}

void WorkflowManager::step() {
  // Each call handles only the state read here. A handler that neither sets a state nor records an
  // error is simply run again on the next tick.
  int32_t state = session_->workflowState.load();
  switch (state) {
    case kStateInitScreen:
      logger_->trace("Initializing screen");
      showProgressScreen();
      setState(kStateSystemCheck);
      break;
    case kStateSystemCheck:
      stepSystemCheck();
      break;
    case kStateBootstrap:
      stepBootstrap();
      break;
    case kStateBootstrapperLock:
      acquireBootstrapperLock();
      break;
    case kStateZovLock:
      acquireZovLock();
      break;
    case kStateDeploymentLock:
      stepDeploymentLock();
      break;
    case kStateDownloadApplicationsXml:
      // Neither branch changes the state here, so any move to the next state is left to
      // downloadApplicationsXml() itself, and a failure stays in this state.
      if (downloadApplicationsXml()) {
        logger_->info("Successfully downloaded application xml at path %s",
                      session_->applicationsXmlPath().c_str());
        showProgressScreen();
        updateProgress(3.0f, false, false);
      } else {
        logger_->error(nullptr, "Failed in  downloading application xml at path %s",
                       session_->applicationsXmlPath().c_str());
      }
      break;
    case kStateParseApplicationsXml:
      if (!parseApplicationsXml(session_->applicationsXmlPath())) {
        logger_->error(nullptr, "Failed in reading applicationInfo xml");
        setError(kErrorApplicationsXmlInvalid, false, false);
      } else {
        showProgressScreen();
        reportNxdcVersions();
        int32_t mode = launchMode();
        // Legacy and self-update runs download the engine first and go through validation. Every
        // other mode loads it directly.
        setState(mode == kLaunchModeLegacy || mode == kLaunchModeSelfUpdate ? kStateDownloadPim
                                                                            : kStateLoadPim);
      }
      break;
    case kStateDownloadPim:
      if (downloadPim()) {
        logger_->info("Successfully downloaded pim at path %s ", pimPath.c_str());
        showProgressScreen();
        updateProgress(5.0f, false, false);
      } else {
        logger_->error(nullptr, "Failed in DOWNLOAD PIM ");
      }
      break;
    case kStateValidatePim:
      stepValidatePim();
      break;
    case kStateLoadPim:
      if (loadPim()) {
        logger_->info("PIM loading is successful");
        showProgressScreen();
        setState(kStateStartInstall);
      } else {
        logger_->info("PIM loading failed");
        setError(kErrorCriticalFileAccess, false, false);
      }
      break;
    case kStateStartInstall:
      stepStartInstall();
      break;
    case kStatePtvHelper:
      stepPtvHelper();
      break;
    case kStateLaunchNxd:
      stepLaunchNxd();
      break;
    case kStateFinish:
      stepFinish();
      break;
    case kStateErrorScreen:
      // In a silent run nobody can answer the error screen, so it ends the loop. In a UI run the
      // loop stays here until the user acts.
      if (isSilent()) running = false;
      break;
    default:  // 0, 14 (the install thread runs), 15 (waits for the user) and unknown values
      break;
  }
}

// Runs the optional case-sensitivity refusal, then the NXDC requirement check. If that check fails
// for any reason, it falls back to the PTV check. Only the PTV check can set an error.
void WorkflowManager::stepSystemCheck() {
  updateProgress(1.0f, false, false);
  // Native Linux file systems are case-sensitive and the client runs on them; the refusal is a choice.
  if (zov::platform::settingFlag("refuseCaseSensitiveVolumes", false)) {
    std::string home;
    // If a probe is missing or cannot test its volume, the refusal is skipped. The run only stops
    // when both the boot volume and the home folder were tested and one of them is case-sensitive.
    bool haveHome = probes_.consoleUserFolder && probes_.consoleUserFolder(home);
    bool bootCaseSensitive = true;
    bool homeCaseSensitive = true;
    bool bootTested = probes_.isVolumeCaseSensitive && probes_.isVolumeCaseSensitive("/", bootCaseSensitive);
    bool homeTested = haveHome && probes_.isVolumeCaseSensitive(home, homeCaseSensitive);
    if (bootTested && homeTested && (bootCaseSensitive || homeCaseSensitive)) {
      logger_->error(nullptr, "%s",
                     bootCaseSensitive ? "Drive is Case sensitive. Cannot Install."
                                       : "User folder is Case sensitive. Cannot Install.");
      setError(kErrorCaseSensitiveVolume, false, false);
      return;
    }
  }
  // checkNxdcSystemRequirements() returns 1 for a missing or invalid description and 21 for an OS
  // version failure. Both values take this fallback path.
  if (checkNxdcSystemRequirements() == 0) {
    logger_->info("NXDC System requirements check passed");
    setState(kStateBootstrap);
    return;
  }
  // The older application manager's requirement decides instead; meeting it is enough to go on.
  if (!systemCheck_.checkPtvRequirements(session_->systemCheckXmlPath(), true)) {
    logger_->fatal(nullptr, "PTV System check information not available or is Invalid.");
    logger_->error(nullptr, "Unknown error during system requirements check");
    setError(kErrorSystemCheckUnavailable, false, false);
    return;
  }
  if (systemCheck_.getOSVersion()) {
    logger_->info("PTV System requirements check passed");
    setState(kStateBootstrap);
  } else {
    logger_->fatal(nullptr, "PTV System check failed");
    logger_->error(nullptr, "FAILED to meet the system requirements");
    setError(kErrorOsRequirementNotMet, false, false);
  }
}

int32_t WorkflowManager::checkNxdcSystemRequirements() {
  std::string path;
  if (!getSystemCheckXmlPath(path)) {
    logger_->fatal(nullptr, "System check information not available or is Invalid");
    return 1;
  }
  // The path is stored before the check, so the PTV fallback can read it through
  // systemCheckXmlPath() even when the NXDC check fails.
  session_->setSystemCheckXmlPath(path);
  if (!systemCheck_.checkNxdcRequirements(path, true)) {
    logger_->fatal(nullptr, "NXDC System check information not available or is Invalid");
    return 1;
  }
  if (!systemCheck_.getOSVersion()) {
    logger_->fatal(nullptr, "NXDC System check failed");
    return 21;
  }
  return 0;
}

bool WorkflowManager::getSystemCheckXmlPath(std::string& path) {
  if (mainBundleResourcePath("systemCheck", "xml", path)) return true;
  logger_->error(nullptr,
                 "System Check info xml is not present in the installer. The installer is corrupted.");
  return false;
}

bool WorkflowManager::getProductInfoXmlPath(std::string& path) {
  if (mainBundleResourcePath("productInfo", "xml", path)) return true;
  logger_->error(nullptr, "Product info xml is not present in the installer. The installer is corrupted.");
  return false;
}

bool WorkflowManager::bootstrap() {
  int32_t mode = launchMode();
  // These two launch modes use the older analytics event names for the whole run.
  if (mode == kLaunchModeEsd || mode == kLaunchModeProductMedia)
    ETSHelper::getInstance().setUseOldEventNames(true);
  // Stored proxy credentials are loaded before the product info is read, regardless of whether
  // reading it succeeds.
  loadStoredProxyCredentials(*session_);
  std::string path;
  if (!getProductInfoXmlPath(path)) {
    logger_->fatal(nullptr, "Product Info information not available or is Invalid");
    return false;
  }
  session_->setProductInfoXmlPath(path);
  return session_->productInfo.init(path, true);
}

void WorkflowManager::stepBootstrap() {
  if (bootstrap()) {
    updateProgress(2.0f, false, false);
    logger_->info("Bootstrap ZOV is successful");
    setState(kStateBootstrapperLock);
  } else {
    logger_->error(nullptr, "FAILED to bootstart the ZOV");
    setError(kErrorCriticalFileAccess, false, false);
  }
}

bool WorkflowManager::acquireBootstrapperLock() {
  // tryLock does not wait. While another instance holds the lock, the state stays here and the
  // lock is tried again on every tick.
  bootstrapperLock_ = std::make_unique<qubo::SimpleLock>(kBootstrapperLockId);
  if (!bootstrapperLock_->tryLock()) {
    bootstrapperLock_.reset();
    logger_->error(nullptr, "Failed to acquire Bootstrapper Lock");
    // This is a warning without Retry. In a UI run, setError() returns early when the exit code
    // already equals this code, so the message is shown once even though the failure repeats each
    // tick.
    setError(kErrorAnotherInstallerRunning, true, false);
    return false;
  }
  logger_->info("Bootstrapper Lock acquired");
  // Only a silent ESD run skips the ZOV lock and goes straight to the deployment check.
  setState(launchMode() == kLaunchModeEsd && isSilent() ? kStateDeploymentLock : kStateZovLock);
  return true;
}

bool WorkflowManager::acquireZovLock() {
  // A slot semaphore with a single slot, so only one holder can acquire it at a time.
  zovLock_ = std::make_unique<qubo::SlotSemaphore>(kZovLockId, 1, 0, "", false);
  if (!zovLock_->tryAcquire()) {
    zovLock_.reset();
    logger_->error(nullptr, "Failed to acquire ZOV Lock");
    setError(kErrorAnotherInstallerRunning, true, false);
    return false;
  }
  logger_->info("ZOV Lock acquired");
  setState(kStateDeploymentLock);
  showProgressScreen();
  return true;
}

void WorkflowManager::stepDeploymentLock() {
  // Both probes run before either answer is looked at.
  bool lockHeld = qubo::isLockHeld(kDeploymentLockId);
  bool slotsInUse = qubo::isSlotSemaphoreInUse(kDeploymentSlotSemaphoreId, kDeploymentSlots, 0, "", false);
  // When both probes report activity, the held lock decides the error code.
  if (lockHeld) {
    setError(kErrorAnotherInstallerRunning, true, false);
    return;
  }
  if (slotsInUse) {
    setError(kErrorDeploymentSlotsInUse, true, false);
    return;
  }
  std::string applicationsXmlPath = session_->applicationsXmlPath();
  bool isDirectory = false;
  // A path that is empty, missing or names a directory means the list must be downloaded. ESD runs
  // always parse instead.
  bool haveApplicationsXml =
      !applicationsXmlPath.empty() && qubo::fileExists(applicationsXmlPath, isDirectory) && !isDirectory;
  setState(launchMode() == kLaunchModeEsd || haveApplicationsXml ? kStateParseApplicationsXml
                                                                 : kStateDownloadApplicationsXml);
  if (!isSilent()) {
    showProgressScreen();
    logger_->info("Deployment lock check passed");
  }
}

void WorkflowManager::stepValidatePim() {
  std::unique_ptr<qubo::VerifiedLibrary> verified = qubo::VerifiedLibrary::verify(pimPath);
  const std::string authorities = verified != nullptr ? verified->authorities() : std::string();
  if (authorities.empty()) {
    logger_->error(nullptr, "could not get the CANameChain of the library %s", pimPath.c_str());
    setError(kErrorCriticalFileAccess, false, false);
  }
  // An empty authority chain also reaches this check. A failure returns before the state changes,
  // so validation runs again on the next tick.
  if (!qubo::isSignedByMaker(authorities)) {
    logger_->error(
        nullptr,
        "PIM Validation Failed:Process certificate didnt match to Tavix certificate! CANameChain: %s",
        authorities.c_str());
    setError(kErrorEngineNotSignedByMaker, false, false);
    return;
  }
  // The load that follows maps these very bytes: no second read of the file, no second check.
  if (PIMHelperInterface* helper = session_->pimHelper.load()) helper->keepVerified(std::move(verified));
  setState(kStateLoadPim);
  showProgressScreen();
  logger_->info("pim validation successful");
}

void WorkflowManager::stepStartInstall() {
  // ESD runs show an install title, and every other mode shows a download title. The boolean
  // passed to the view differs between the two.
  if (launchMode() == kLaunchModeEsd) {
    viewMediator_->enableProgressScreen(
        session_->utils.getLocalizedString("$$$/ZOV/InstallNXDC=Installing Nimbrel desktop"), false);
  } else {
    viewMediator_->enableProgressScreen(
        session_->utils.getLocalizedString("$$$/ZOV/DownloadingNXDC=Downloading Nimbrel desktop"), true);
  }
  if (startInstallThread()) {
    setState(kStateInstalling);
    return;
  }
  // Nothing was installed: the run must not end as a success.
  int32_t noCode = 0;
  // compare_exchange only writes when no code was recorded yet (0). An earlier code such as 42 is
  // kept, and the message is logged only when the abandon code was actually set.
  if (session_->exitCode.compare_exchange_strong(noCode, kRunAbandonedExitCode)) {
    logger_->error(nullptr, "The install thread could not be started; ending with error code %d",
                   kRunAbandonedExitCode);
  }
  setState(kStateFinish);
}

void WorkflowManager::stepPtvHelper() {
  // Auto-update runs skip the helper. A failed launch is only logged, and every path continues to
  // LaunchNxd.
  if (!session_->autoUpdate.load()) {
    if (launchHelper() == 0) {
      if (session_->helperLaunched.load()) {
        sendReinit();
        closeHelperChannel();
      }
    } else {
      logger_->warn(nullptr, "Failed to launch PTVHelper process!");
      logger_->fatal(nullptr, "WorkflowManager: Failed to launch PTVHelper");
    }
  }
  setState(kStateLaunchNxd);
}

void WorkflowManager::stepLaunchNxd() {
  logger_->info("Launching Tavix Nimbrel");
  const ZOVUtils& utils = session_->utils;
  // When this copy does not launch the client, it writes the launch XML for invocation kind 1, and
  // in auto-update runs it signals the waiting launcher. It then finishes without enabling the
  // quit button.
  if (!session_->shouldLaunchNXD.load()) {
    // The elevated copy of a user run: the user instance launches the client afterwards.
    isCustomizedMode();
    if (session_->invocationKind.load() == 1) {
      std::string path = session_->nbmInputXmlPath();
      writeLaunchXml(path);
    }
    const char* title = systemCheck_.isNxdcSupported() ? "$$$/ZOV/LaunchNXDC=Launching Nimbrel desktop"
                                                       : "$$$/ZOV/Launch=Launching Portivo";
    viewMediator_->updateProgressTitle(utils.getLocalizedString(title));
    viewMediator_->updateProgressPercent(99.5f);
    if (session_->autoUpdate.load()) signalLauncher();
    setState(kStateFinish);
    return;
  }
  // Read before launchNXD(), and used after it both for the title and for loading the launch
  // agent.
  bool nxdcSupported = systemCheck_.isNxdcSupported();
  if (!launchNXD()) {
    logger_->fatal(nullptr, "Failed to launch application after installation");
    viewMediator_->enableFatalErrorScreen(
        utils.getLocalizedString("$$$/ZOV/InternalError=Installer failed to initialize."), true);
    setState(kStateErrorScreen);
  } else {
    const char* title =
        nxdcSupported ? "$$$/ZOV/LaunchNXDC=Launching Nimbrel desktop" : "$$$/ZOV/Launch=Launching Portivo";
    viewMediator_->updateProgressTitle(utils.getLocalizedString(title));
    viewMediator_->updateProgressPercent(99.5f);
    clock_->sleepFor(kLaunchPause);
    setState(kStateFinish);
  }
  // Reached after both a failed and a successful launch. After a failure, the quit button lets the
  // user leave the error screen.
  viewMediator_->enableQuitButton(true);
  if (nxdcSupported) loadNxdLaunchAgent();
}

// A name set by setLauncherSemaphoreName() overrides the default. After a successful post, the
// semaphore is closed and unlinked. If the open or the post fails, only errno is logged and the
// function returns before closing or unlinking.
void WorkflowManager::signalLauncher() {
  logger_->info("Auto Update Mode. Going to signal the ZOV as NXD Laucnher to laucnh NXD");
  const std::string name = launcherSemaphoreName_.empty() ? launcherSemaphoreName() : launcherSemaphoreName_;
  zov::platform::NamedSemaphore semaphore;
  if (!semaphore.open(name, true, 0666, 0)) {
    logger_->error(nullptr,
                   "Auto Update Mode. Create Event Failed. Failed to send signal to ZOV as NXD Launcher %d",
                   errno);
    return;
  }
  logger_->info(
      "Auto Update Mode. Create Event Successful. Going to signal the ZOV as NXD Laucnher to laucnh NXD");
  if (!semaphore.post()) {
    logger_->error(nullptr, "Auto Update Mode. Faield in setting the event to  %d", errno);
    return;
  }
  semaphore.close();
  zov::platform::NamedSemaphore::unlink(name);
  logger_->info("Auto Update Mode: Sent the event to ZOV as NXDLUancher to Launch NXD");
}

void WorkflowManager::stepFinish() {
  // The locks are released before the window closes. Clearing running ends whichever loop is
  // calling step().
  releaseLocks();
  if (!isSilent()) viewMediator_->closeUI();
  running = false;
}

void WorkflowManager::setError(int32_t code, bool isWarning, bool retryEnabled) {
  // A network-unavailable error never offers Retry, whatever the caller passed.
  if (code == kErrorNetworkUnavailable) retryEnabled = false;
  if (isSilent()) {
    session_->exitCode = code;
    session_->quitNeedsConfirmation = isWarning;
    // Only self-update runs have a client to answer over IPC. Other silent runs end at once with
    // this code as the exit code. The test expects the line sent for code 206 to read
    // "ERROR::206:0:true", which matches the empty text, the code, the 0 and the warning flag
    // passed to sendError.
    if (launchMode() == kLaunchModeSelfUpdate) {
      if (IPCWrapper::getInstance().sendError("", code, 0, isWarning)) {
        // A cancel that came while the error was sent (the channel ended) stands.
        session_->userAnswer.setScreenState(kScreenAwaitingAnswer);
      } else {
        // Nobody can answer without the channel: end the run as a cancel, keeping this code.
        logger_->error(nullptr, "Error %d could not be sent to NXD. Ending the run", code);
        session_->userAnswer.cancel();
      }
    } else {
      setState(kStateFinish);
    }
    return;
  }
  // Errors and warnings with Retry make the loop wait for an answer. A warning without Retry does
  // not block stepping, so the failing state keeps retrying underneath it.
  bool warningWithoutRetry = isWarning && !retryEnabled;
  if (warningWithoutRetry && session_->exitCode.load() == code) return;  // already on screen
  if (!warningWithoutRetry) session_->userAnswer.awaitAction();
  session_->exitCode = code;
  session_->quitNeedsConfirmation = isWarning;
  showErrorForCode(isWarning, retryEnabled);
}

void WorkflowManager::updateProgress(float percent, bool isComplete, bool isCancelEnabled) {
  // UI runs that are not self-updates set the view's percent on every call. Self-update runs,
  // silent or not, send progress over IPC only when the whole percent rises. Silent runs that are
  // not self-updates report nothing.
  bool silent = isSilent();
  bool selfUpdate = launchMode() == kLaunchModeSelfUpdate;
  if (!silent) {
    session_->progress = percent;
    if (!selfUpdate) {
      viewMediator_->updateProgressPercent(percent);
      session_->lastSentProgress = session_->progress.load();
      return;
    }
  } else if (!selfUpdate) {
    return;
  }
  if (silent) session_->progress = percent;
  // Comparing whole percents avoids resending for small steps. With 3.0 last sent, 3.9 is not sent
  // (3 is not above 3), while 5.0 is.
  if (wholePercent(percent) > wholePercent(session_->lastSentProgress.load())) {
    IPCWrapper::getInstance().sendProgress(percent, isComplete ? "true" : "false",
                                           isCancelEnabled ? "true" : "false");
  }
  session_->lastSentProgress = session_->progress.load();
}

int32_t WorkflowManager::notify(int32_t* messageType, void* data, uint32_t /*size*/) {
  // Only progress messages are printed. The size is ignored, and the result is always 0, whatever
  // the message.
  if (messageType == nullptr || data == nullptr) return 0;
  using tavix::PackageDownloadManager::PDMProgress;
  if (*messageType == tavix::PackageDownloadManager::PDM_MSG_PROGRESS) {
    std::printf("Progress of PDM is %d\n", static_cast<const PDMProgress*>(data)->percent);
    std::fflush(stdout);
  }
  return 0;
}

bool WorkflowManager::releaseLocks() {
  // The credential refresh runs before the locks are released.
  if (session_->rememberCredentials.load()) refreshZorLibRef();
  if (bootstrapperLock_) {
    if (!bootstrapperLock_->unlock()) logger_->error(nullptr, "Failed to release bootstrapper lock");
    // Each lock is reset after its release, so a second call to releaseLocks() skips it. A failed
    // release is logged and does not stop the rest.
    bootstrapperLock_.reset();
  }
  if (zovLock_) {
    if (!zovLock_->release()) logger_->error(nullptr, "Failed to release zov lock");
    zovLock_.reset();
  }
  // Raising the stop flag tells the channel's reader thread to end. The silent-loop tests check
  // for it after the finish.
  IPCWrapper::getInstance().setStopFlag(true);
  return true;
}
