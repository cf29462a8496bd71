#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bootstrapper/ptv_version_comparator.h"
#include "bootstrapper/system_check.h"
#include "foundation/xml/xml_parser.h"
#include "package_download/i_pdm_intercept.h"
#include "package_download/pdm_types.h"

class ViewMediator;
class WorkflowClock;
class WorkflowManager;
class ZOVSessionProxy;
struct PIMProgressInfo;

namespace qubo {
class Logger;
class SimpleLock;
class SlotSemaphore;
}  // namespace qubo

// The installer's state machine. The run is a sequence of numbered states kept in the session
// (ZOVSessionProxy::workflowState); `step` performs the current state's work once and, as a rule,
// writes the next state. A driver calls it again and again: the window's worker every 17 ms
// (startWorkerThread) or the headless loop on the calling thread every 10 ms (runSilent). A step never
// waits for the user: it records an error or a pending action and returns, and the driver stops
// stepping until the answer is there. The installation itself runs on the install thread, which moves
// the machine out of state 14.
//
// Threads. `step` runs on one driver thread at a time. The session's fields are atomics (or locked
// texts), so the window, the desktop-client reader and the install thread may write them while the
// driver reads. The three thread slots (0 window worker, 1 channel reader, 2 install thread) are
// started from the driver or the main thread and joined by stopThreads, in the order 2, 1, 0, always
// before the session goes away; a quit while the install thread waits for an answer cancels it, and a
// channel that ends without the workflow stopping it counts as a cancel.
//
// Ownership: owns its SystemCheck, version comparator, the two instance locks while held (states 4
// and 3 to 17), its threads and loggers. The session and the view mediator are bound by `init` and
// must outlive it.
class WorkflowManager : public tavix::PackageDownloadManager::IPdmIntercept {
 public:
  // The machine probes of the system check, replaceable by tests.
  struct SystemProbes {
    std::function<bool(std::string&)> consoleUserFolder;
    std::function<bool(const std::string&, bool&)> isVolumeCaseSensitive;
  };

  WorkflowManager();
  ~WorkflowManager() override;
  WorkflowManager(const WorkflowManager&) = delete;
  WorkflowManager& operator=(const WorkflowManager&) = delete;

  // Binds the session and the view mediator (also as the process-wide ones); false, nothing changed,
  // when either is null.
  bool init(ZOVSessionProxy* session, ViewMediator* viewMediator);
  // Options into the session, the launch mode, and the first state (5 silent, else 1).
  void readCommandLine();

  // One step of the current state.
  void step();
  // Records an error and routes it: the window (warning or fatal screen), the desktop client (an
  // ERROR message, then the loop waits for its answer) or, in any other silent run, the end of the run
  // with this code.
  void setError(int32_t code, bool isWarning, bool retryEnabled);
  // Progress to the window or, in self-update mode, to the desktop client (whole percents only).
  void updateProgress(float percent, bool isComplete, bool isCancelEnabled);
  void showProgressScreen();
  // The message and screen of the session's error code (window runs only).
  void showErrorForCode(bool recoverable, bool retryEnabled);

  // The work of states 5, 2, 4 and 3, and of state 17.
  int32_t checkNxdcSystemRequirements();
  bool bootstrap();
  bool acquireBootstrapperLock();
  bool acquireZovLock();
  bool releaseLocks();
  bool getProductInfoXmlPath(std::string& path);
  bool getSystemCheckXmlPath(std::string& path);

  // Drivers and user actions.
  bool startWorkerThread();
  bool startIpcThread();
  bool stopThreads();
  bool runSilent();
  void processUiAction(bool& allowStep);
  void handleSecondButtonAction();
  // The package download manager's notification: progress is printed; the download steps ask the
  // operation for its status themselves.
  int32_t notify(int32_t* messageType, void* data, uint32_t size) override;

  // The engine road: the applications XML (states 7, 8), the engine (9, 10), the install thread (13),
  // the launch XML and the client launch (16). Each returns its success and writes its own next state
  // or error as the state table says.
  virtual bool downloadApplicationsXml();
  virtual bool parseApplicationsXml(const std::string& path);
  virtual bool reportNxdcVersions();
  virtual bool downloadPim();
  virtual bool loadPim();
  virtual bool startInstallThread();
  // The installer engine's progress callback, on the install thread: relays progress, titles,
  // analytics and errors, and answers the engine (PIMAnswer).
  int32_t onInstallProgress(PIMProgressInfo* info);
  virtual bool isCustomizedMode();
  virtual bool writeLaunchXml(std::string& path);
  virtual bool launchNXD();

  bool isRunning() const { return running.load(); }
  bool isInitialized() const { return initialized.load(); }
  ZOVSessionProxy* session() const { return session_; }
  ViewMediator* viewMediator() const { return viewMediator_; }
  SystemCheck& systemCheck() { return systemCheck_; }
  qubo::Logger& logger() { return *logger_; }
  // The engine library to check in state 11 and load in state 10 (stepping thread only).
  std::string pimPath;
  // The client's applications entry handed to the engine (stepping thread, then the install thread
  // it starts).
  std::string applicationsXml;

  // Starts `body` in thread slot `slot` (0-2). An occupied slot is cleared first (its thread told to
  // stop and joined). False, with a FATAL line, when the thread cannot be made.
  bool startThreadInSlot(int slot, std::function<void()> body);

  // Seams for tests: the clock of every wait, the machine probes of state 5 and the name of the
  // launcher's semaphore (launcherSemaphoreName() when not set). Set them before the first step.
  void setClock(WorkflowClock* clock);
  WorkflowClock& clock() const { return *clock_; }
  void setSystemProbes(SystemProbes probes);
  void setLauncherSemaphoreName(const std::string& name);

 protected:
  // Writes the next state (logged when it changes).
  void setState(int32_t state);

 private:
  void stepSystemCheck();
  void stepBootstrap();
  void stepDeploymentLock();
  void stepValidatePim();
  void stepStartInstall();
  void stepPtvHelper();
  void stepLaunchNxd();
  void signalLauncher();
  void stepFinish();
  void requestQuit();
  bool isSilent() const;
  int32_t launchMode() const;

  SystemCheck systemCheck_;
  PTVVersionComparator versionComparator_;
  std::unique_ptr<qubo::SimpleLock> bootstrapperLock_;  // stepping thread; released by state 17
  std::unique_ptr<qubo::SlotSemaphore> zovLock_;        // stepping thread; released by state 17
  std::mutex slotsMutex_;
  std::thread threads_[3];  // guarded by slotsMutex_ (joined outside it)
  std::atomic<bool> initialized{false};
  qubo::XMLParser zovAppXml;  // the bootstrapper's applications entry (stepping thread)
  std::atomic<bool> running{false};
  std::unique_ptr<qubo::Logger> logger_;
  std::unique_ptr<qubo::Logger> pdmLogger_;
  ZOVSessionProxy* session_ = nullptr;    // bound by init, before any thread
  ViewMediator* viewMediator_ = nullptr;  // bound by init, before any thread
  WorkflowClock* clock_;                  // set before the first step
  SystemProbes probes_;                   // set before the first step
  std::string launcherSemaphoreName_;     // set before the first step; empty: launcherSemaphoreName()

  // Proxy credentials handed to the engine after a retry of 212 (install thread only).
  std::string installProxyUserName_;
  std::string installProxyPassword_;

  friend class WorkflowLoops;
  friend int InstallThreadProc(WorkflowManager* workflowManager);
};

// The session and the view mediator bound by WorkflowManager::init (null before).
ZOVSessionProxy* getCurrentSessionProxy();
ViewMediator* getCurrentViewMediator();

// Body of the install thread (slot 2): one call of the engine's pim_startWorkflow; its result.
int InstallThreadProc(WorkflowManager* workflowManager);
// Body of the window worker and of the channel reader (slots 0 and 1).
int workflowThreadProc(WorkflowManager* workflowManager);
int ipcReaderThreadProc(WorkflowManager* workflowManager);
