/*
 * Runs one download operation. init checks and stores the client's data. start resets the state,
 * builds the workflow, prepares the operation folder and starts a manager thread that steps the
 * workflow iterator until the run state is failed, stopped or complete. All members are shared
 * under one recursive lock. wake_ carries run-state changes and the thread's end to waiting
 * callers. stepSignal_ wakes the manager thread early when the downloader or the run state
 * changes. Client cancel and resume become downloader actions. Progress is weighted by operation
 * type, and it and errors reach the client through the intercept.
 */
#include "package_download/pdm_context.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/codesign/code_signature.h"
#include "foundation/files/file_utils.h"
#include "foundation/folders/path_utils.h"
#include "foundation/folders/special_folders.h"
#include "foundation/strings/string_utils.h"
#include "foundation/strings/uuid_string.h"
#include "package_download/i_pdm_intercept.h"
#include "package_download/pdm_logger_holder.h"
#include "package_download/pdm_workflow_manager.h"
#include "package_download/pdm_workflow_state.h"

namespace tavix::PackageDownloadManager {

namespace {

constexpr const char* kComponent = "PackageDownloadManager";
// The longest the manager thread idles after a step that did not move the workflow on.
constexpr auto kStepInterval = std::chrono::milliseconds(100);
// Before the first step: a cancel right after start still ends the operation before it fetches
// anything.
constexpr auto kFirstStepDelay = std::chrono::milliseconds(20);
// Run states in which the manager loop ends and start is allowed again.
constexpr int32_t kThreadEndMask = PDM_FAILED | PDM_STOPPED | PDM_COMPLETE;
// In these states the loop skips steps but keeps running until resumed or ended.
constexpr int32_t kPausedMask = PDM_PAUSED | PDM_PAUSED_BY_ERROR;
// Only a name clash (EEXIST) uses up another attempt; any other mkdir error ends the search.
constexpr int kFreshFolderAttempts = 16;

// Holds lock_ for its scope. Because the lock is recursive, a client callback made under it can
// call public methods that take it again.
class ContextLock {
 public:
  explicit ContextLock(qubo::NamedRecursiveLock& lock) : lock_(lock) { lock_.lock(); }
  ~ContextLock() { lock_.unlock(); }
  ContextLock(const ContextLock&) = delete;
  ContextLock& operator=(const ContextLock&) = delete;

 private:
  qubo::NamedRecursiveLock& lock_;
};

bool isDownloadState(int32_t state) {
  return state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET_VALIDATION || state == DOWNLOAD_ASSET;
}

// Share of the whole operation, out of 100, that `percent` of `state` stands for.
int32_t stateShare(int32_t operationType, int32_t state, int32_t percent) {
  switch (operationType) {
    case PDM_OPERATION_PACKAGE:
      if (state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET_VALIDATION) return percent * 5 / 100;
      if (state == DOWNLOAD_ASSET) return percent * 70 / 100;
      if (state == EXECUTE_ASSET) return percent * 20 / 100;
      return 0;
    case PDM_OPERATION_FILE:
      return state == DOWNLOAD_ASSET ? percent : 0;
    case PDM_OPERATION_PACKAGE_FROM_MANIFEST:
      if (state == DOWNLOAD_ASSET_VALIDATION) return percent * 5 / 100;
      if (state == DOWNLOAD_ASSET) return percent * 95 / 100;
      return 0;
    default:
      return 0;
  }
}

std::string joinPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  qubo::appendPathComponent(path, name);
  return path;
}

}  // namespace

PDMContext::PDMContext() : fileDownloader_(std::make_unique<FileDownloader>()) {
  // Any change in the downloader sets stepSignal_, so an idle manager thread steps again at once
  // instead of waiting out kStepInterval.
  fileDownloader_->setChangeListener([this] { qubo::SetEvnt(stepSignal_.get()); });
}

PDMContext::~PDMContext() {
  // cancel sets a stopped run state, so the manager loop ends. The wait below then runs under the
  // lock, and the join runs outside it.
  cancel();
  pdmLog(kPdmTrace, nullptr, nullptr, "Workflow closed, waiting for manager thread.");
  int error = 0;
  {
    ContextLock lock(lock_);
    if (managerThreadStarted_) {
      wake_.wait(lock_, [this] { return managerThreadEnded_; });
    }
  }
  if (!managerThread_.join(&error)) {
    pdmLog(kPdmWarn, kComponent, nullptr, "Failed to wait for the thread. Error Code : %d", error);
  }
  managerThreadStarted_ = false;
  fileDownloader_.reset();
  // The engine download is closed: nothing writes into the operation folder any more.
  if (initData_.operationType == PDM_OPERATION_PACKAGE && !record_.operationFolder.empty()) {
    qubo::removePath(record_.operationFolder, true, true, nullptr);
  }
  asset_.reset();
  validator_.reset();
}

int32_t PDMContext::init(const PDMInitData& data) {
  ContextLock lock(lock_);
  // An initiator URL is required except for from-manifest operations. An operation location is
  // always required. A from-manifest operation also needs initiatorData. A later init overwrites
  // the earlier data.
  if (data.initiatorURL.empty() && data.operationType != PDM_OPERATION_PACKAGE_FROM_MANIFEST) {
    pdmLog(kPdmError, kComponent, nullptr, "Failed to Init PDM instance as the initiator URL is empty");
    return PDM_RESULT_BAD_INIT_DATA;
  }
  if (data.operationLocation.empty()) {
    pdmLog(kPdmError, kComponent, nullptr, "Failed to Init PDM instance as the operation URL is empty");
    return PDM_RESULT_BAD_INIT_DATA;
  }
  if (data.operationType == PDM_OPERATION_PACKAGE_FROM_MANIFEST && data.initiatorData.empty()) {
    pdmLog(kPdmError, kComponent, nullptr, "Failed to Init PDM instance as the initiator data is empty");
    return PDM_RESULT_BAD_INIT_DATA;
  }
  initData_ = data;
  initialised_ = true;
  return PDM_OK;
}

int32_t PDMContext::start() {
  ContextLock lock(lock_);
  if (!initialised_) return PDM_RESULT_NOT_INITIALISED;
  // A start is allowed only while the run state has an end bit set, that is, after failure, stop
  // or completion.
  if ((runState_ & (PDM_FAILED | PDM_STOPPED | PDM_COMPLETE)) == 0) {
    pdmLog(kPdmInfo, nullptr, nullptr, "PDM is either running already or closed");
    return PDM_RESULT_REFUSED;
  }
  // Waiting for the manager thread from the manager thread itself would never return.
  if (isManagerThread()) {
    // From the client's callback: the thread that would be replaced is this one.
    pdmLog(kPdmInfo, nullptr, nullptr, "PDM is either running already or closed");
    return PDM_RESULT_REFUSED;
  }
  // The lock is released while waiting, which is why the run state is checked again below.
  waitForManagerThread();
  // Another caller may have started the operation while the lock was released.
  if ((runState_ & (PDM_FAILED | PDM_STOPPED | PDM_COMPLETE)) == 0 || managerThreadStarted_) {
    pdmLog(kPdmInfo, nullptr, nullptr, "PDM is either running already or closed");
    return PDM_RESULT_REFUSED;
  }
  resetForNewStart();

  if (!generator_.generateWorkflow(this)) {
    pdmLog(kPdmError, kComponent, nullptr, "Failed to generate workflow");
    return PDM_RESULT_FAILED;
  }
  // A folder error is not returned here. It is kept and reported once by the manager thread at its
  // first step, as a status notification.
  locationStatus_ = prepareOperationLocation();
  locationChecked_ = false;

  // If the thread cannot be created, the old run state is restored so that start can be called
  // again.
  int32_t previousRunState = runState_;
  setRunState(PDM_RUNNING);
  managerThreadEnded_ = false;
  if (!managerThread_.create(&PDMContext::managerThreadProc, this, &managerThreadId_)) {
    managerThreadEnded_ = true;
    setRunState(previousRunState);
    pdmLog(kPdmError, kComponent, nullptr, "Could not make manager thread");
    pdmLog(kPdmError, kComponent, nullptr, "Failed to run the thread for the workflow");
    return PDM_RESULT_FAILED;
  }
  managerThreadStarted_ = true;
  // The new generation tells a caller still waiting in waitForManagerThread that another thread
  // has been started meanwhile.
  ++managerThreadGeneration_;
  return PDM_OK;
}

void PDMContext::waitForManagerThread() {
  if (!managerThreadStarted_) return;
  // Another caller waiting here too may join this thread and start the next one meanwhile; that
  // one is not waited for.
  uint64_t generation = managerThreadGeneration_;
  // Wakes every waiter on wake_, such as the manager thread during its first-step delay.
  wake_.notify_all();
  wake_.wait(lock_, [&] { return managerThreadEnded_ || managerThreadGeneration_ != generation; });
  if (!managerThreadStarted_ || managerThreadGeneration_ != generation) return;
  // The thread takes the lock no more once it has ended, so joining under the lock is safe.
  int error = 0;
  managerThread_.join(&error);
  managerThreadStarted_ = false;
}

void PDMContext::resetForNewStart() {
  iterator_.reset();
  completedWeight_ = 0;
  // With -1, the first update, even at 0%, is higher and so is sent to the client.
  progress_.percent = -1;
  status_ = PDMStatus(0, true, "");
  extendedErrorCode_ = 0;
  // The old package folder is removed before the record is cleared, because the record holds its
  // path.
  fileDownloader_->stop();
  if (initData_.operationType == PDM_OPERATION_PACKAGE && !record_.operationFolder.empty()) {
    qubo::removePath(record_.operationFolder, true, true, nullptr);
  }
  record_ = PDMOperationRecord();
}

int32_t PDMContext::cancel() {
  ContextLock lock(lock_);
  if (!initialised_) return PDM_RESULT_NOT_INITIALISED;
  // Cancelling an operation that has already ended is a no-op that succeeds.
  if ((runState_ & (PDM_COMPLETE | PDM_STOPPED | PDM_FAILED)) != 0) {
    pdmLog(kPdmTrace, nullptr, nullptr, "PDM is already complete so no need to cancel.");
    return PDM_OK;
  }
  // The downloader is stopped only in a download state. The stopped run state then ends the
  // manager loop, and setRunState also sets stepSignal_ to cut its idle wait short.
  handleClientAction(PDM_ACTION_CANCEL);
  setRunState(PDM_STOPPED);
  wake_.notify_all();
  return PDM_OK;
}

int32_t PDMContext::resume() {
  ContextLock lock(lock_);
  if (!initialised_) return PDM_RESULT_NOT_INITIALISED;
  // Only the paused and paused-by-error states can be resumed; in any other state this fails.
  if ((runState_ & kPausedMask) == 0) {
    pdmLog(kPdmInfo, nullptr, nullptr,
           "PDM is not paused or paused by error so it might be running/stopped so no need to resume. State "
           "is %d",
           runState_);
    return PDM_RESULT_FAILED;
  }
  handleClientAction(PDM_ACTION_RESUME);
  setRunState(PDM_RUNNING);
  // Clears the error that was reported when the operation paused.
  status_ = PDMStatus(0, true, "");
  return PDM_OK;
}

int32_t PDMContext::setDLEPrefs(const DLEPrefStruct& preferences) {
  ContextLock lock(lock_);
  // The stored preferences are read by resumeDownload, which passes the proxy credentials to the
  // downloader.
  initData_.dlePrefs = preferences;
  return PDM_OK;
}

int32_t PDMContext::getProgress(PDMProgress* progress) {
  ContextLock lock(lock_);
  if (progress != nullptr) *progress = progress_;
  return PDM_OK;
}

int32_t PDMContext::getStatus(PDMStatus* status) {
  ContextLock lock(lock_);
  if (status != nullptr) *status = status_;
  return PDM_OK;
}

int32_t PDMContext::waitWhileRunState(int32_t runState, std::chrono::milliseconds timeout) {
  ContextLock lock(lock_);
  // Every run-state change happens under the lock and notifies wake_, so none is missed.
  wake_.wait_for(lock_, timeout, [&] { return runState_ != runState; });
  return PDM_OK;
}

void PDMContext::getOperationRecord(PDMOperationRecord* record) {
  ContextLock lock(lock_);
  if (record != nullptr) *record = record_;
}

bool PDMContext::isInitialised() {
  ContextLock lock(lock_);
  return initialised_;
}

bool PDMContext::isManagerThread() {
  ContextLock lock(lock_);
  // Is false when no thread has been started, so callers are never refused before the first start.
  return managerThreadStarted_ && pthread_equal(managerThreadId_, pthread_self()) != 0;
}

int32_t PDMContext::prepareOperationLocation() {
  const std::string& initiatorURL = initData_.initiatorURL;
  size_t slash = initiatorURL.rfind('/');
  // Keeps everything before the last '/': "a/b/c.xml" gives "a/b". With no slash, the whole URL is
  // kept.
  record_.initiatorBaseURL = slash == std::string::npos ? initiatorURL : initiatorURL.substr(0, slash);

  switch (initData_.operationType) {
    case PDM_OPERATION_PACKAGE: {
      record_.manifestURL = initiatorURL;
      // A private folder with a fresh name: it holds the downloaded code before its signature is
      // checked, and a name planted by another user must never be taken over.
      std::string temporary;
      if (qubo::getSpecialFolderPath(14, temporary)) {
        for (int attempt = 0; attempt < kFreshFolderAttempts; ++attempt) {
          std::string uuid;
          qubo::createUUIDString(uuid);
          std::string folder = joinPath(temporary, uuid);
          // mode 0700 keeps the folder private. An existing entry makes mkdir fail with EEXIST, so
          // an existing folder is never reused.
          if (mkdir(folder.c_str(), 0700) == 0) {
            record_.operationFolder = folder;
            return PDM_OK;
          }
          if (errno != EEXIST) break;
        }
      }
      pdmLog(kPdmError, kComponent, nullptr,
             "Failed to create folder at temp location for download operations");
      return PDM_ERROR_FILE_SYSTEM;
    }
    case PDM_OPERATION_FILE: {
      const std::string& location = initData_.operationLocation;
      if (!qubo::fileExists(location)) {
        pdmLog(kPdmTrace, nullptr, nullptr, "operation location does not exist so making one.");
        if (!qubo::createDirectory(location, false)) {
          pdmLog(kPdmError, kComponent, nullptr, "Filed to create directory at path: %s", location.c_str());
          return PDM_ERROR_FILE_SYSTEM;
        }
      }
      record_.assetURL = initiatorURL;
      record_.operationFolder = location;
      if (!initData_.targetFileName.empty()) {
        record_.assetFileName = initData_.targetFileName;
      } else {
        getFileNameFromURL(record_.assetURL, record_.assetFileName);
      }
      const std::string& name = record_.assetFileName;
      // A location ending in '/' gives an empty name, and "." or ".." would name the folder
      // itself; none of these names a file to write.
      if (name.empty() || name == "." || name == "..") {
        pdmLog(kPdmError, kComponent, nullptr, "The location %s does not name a file", initiatorURL.c_str());
        return PDM_ERROR_INVALID_DATA;
      }
      record_.assetPath = joinPath(record_.operationFolder, record_.assetFileName);
      return PDM_OK;
    }
    case PDM_OPERATION_PACKAGE_FROM_MANIFEST:
      // The folder must already exist here; the manifest text comes from initiatorData rather than
      // from a download.
      if (qubo::fileExists(initData_.operationLocation)) {
        record_.manifestText = initData_.initiatorData;
        record_.operationFolder = initData_.operationLocation;
        return PDM_OK;
      }
      pdmLog(kPdmTrace, nullptr, nullptr, "operation location does not exist.");
      return PDM_ERROR_FILE_SYSTEM;
    default:
      return PDM_OK;
  }
}

void PDMContext::getFileNameFromURL(const std::string& url, std::string& name) {
  size_t slash = url.rfind('/');
  // "x/y/z.bin" gives "z.bin". A trailing slash gives an empty name.
  name = slash == std::string::npos ? url : url.substr(slash + 1);
}

void* PDMContext::managerThreadProc(void* context) {
  static_cast<PDMContext*>(context)->runManagerLoop();
  return nullptr;
}

void PDMContext::runManagerLoop() {
  // The manager thread holds the lock for its whole run and releases it only inside the waits.
  ContextLock lock(lock_);
  PDMWorkflowManager workflowManager;
  auto ended = [this] { return (runState_ & kThreadEndMask) != 0; };
  // Ends at once if a cancel arrives during the delay.
  wake_.wait_for(lock_, kFirstStepDelay, ended);
  while (!ended()) {
    bool movedOn = false;
    if ((runState_ & kPausedMask) == 0) {
      if (!locationChecked_) {
        locationChecked_ = true;
        // The error status is not retryable, so reportError sets PDM_FAILED. The continue then
        // lets ended() end the loop without a step.
        if (locationStatus_ != PDM_OK) {
          // No folder for the operation: report it rather than download somewhere else.
          reportError(PDMStatus(locationStatus_, false, ""), false);
          continue;
        }
      }
      int32_t stateBefore = -1;
      bool doneBefore = iterator_.currentState(stateBefore);
      const int32_t downloaderBefore = fileDownloader_->getState();
      // step returns true once the workflow has finished, which completes the operation.
      if (iterator_.step(&workflowManager, this)) {
        setRunState(PDM_COMPLETE);
        break;
      }
      int32_t stateAfter = -1;
      bool doneAfter = iterator_.currentState(stateAfter);
      // Nothing to wait for after a step that moved on: the next one runs at once.
      movedOn = doneAfter != doneBefore || stateAfter != stateBefore ||
                fileDownloader_->getState() != downloaderBefore;
    }
    if (ended()) break;
    // Only a step that changed nothing waits; while it waits, other callers can take the lock.
    if (!movedOn) waitForStepSignal(kStepInterval);
  }
  // Set under the lock before the notification, so the destructor and waitForManagerThread see it.
  // The thread does not touch the context after this.
  managerThreadEnded_ = true;
  wake_.notify_all();
}

void PDMContext::waitForStepSignal(std::chrono::milliseconds timeout) {
  // The manager thread holds the lock once (runManagerLoop), so this releases it.
  lock_.unlock();
  if (qubo::WaitforEvent(stepSignal_.get(), timeout.count()) == 2) std::this_thread::sleep_for(timeout);
  lock_.lock();
}

void PDMContext::handleClientAction(int32_t action) {
  int32_t state = 0;
  // currentState returns true once the state machine is ending; the action is then ignored.
  if (iterator_.currentState(state)) {
    pdmLog(kPdmTrace, nullptr, nullptr,
           "State machine is going to end so no need to handle any client action on that.");
    return;
  }
  switch (action) {
    case PDM_ACTION_PAUSE:
      pauseDownload(state);
      break;
    case PDM_ACTION_RESUME:
      resumeDownload(state);
      break;
    case PDM_ACTION_CANCEL:
      if (isDownloadState(state)) fileDownloader_->stop();
      break;
    default:
      break;
  }
}

void PDMContext::pauseDownload(int32_t state) {
  // Outside download states no engine transfer is running, so there is nothing to pause.
  if (!isDownloadState(state)) return;
  int32_t downloaderState = fileDownloader_->getState();
  if (downloaderState == FD_DOWNLOADING) {
    fileDownloader_->pause();
  } else {
    pdmLog(
        kPdmTrace, nullptr, nullptr,
        "State of file downloader is %d which is not downloading state so not taking any step for pausing, "
        "just pausing the state machine.",
        downloaderState);
  }
}

void PDMContext::resumeDownload(int32_t state) {
  // Manifest and asset downloads allow several streams; the validation download uses a single
  // stream.
  if (state == DOWNLOAD_ASSET_MANIFEST || state == DOWNLOAD_ASSET) {
    initData_.dlePrefs.singleStream = 0;
  } else if (state == DOWNLOAD_ASSET_VALIDATION) {
    initData_.dlePrefs.singleStream = 1;
  }
  fileDownloader_->setProxyCredentials(initData_.dlePrefs.proxyUserName, initData_.dlePrefs.proxyPassword);
  int32_t downloaderState = fileDownloader_->getState();
  // Only paused downloads and those in a retryable error are resumed in the engine.
  if (downloaderState == FD_PAUSED || downloaderState == FD_RETRYABLE_ERROR) {
    if (!fileDownloader_->resume() && downloaderState == FD_RETRYABLE_ERROR) {
      // The engine cannot go on with this download (it ended in an error it does not resume): the
      // state sets up a new one at its next step, so a retry is a retry and not the same report.
      fileDownloader_->stop();
    }
  } else if (downloaderState == FD_FATAL_ERROR) {
    // After a fatal error, the stopped download is replaced by a new one at the state's next step.
    fileDownloader_->stop();
  } else {
    pdmLog(kPdmTrace, nullptr, nullptr,
           "State of file downloader is %d so not taking any step to resume, just resuming the state machine",
           downloaderState);
  }
}

// The run state is mirrored into progress_. Waiters on wake_ and the idle manager thread are both
// woken.
void PDMContext::setRunState(int32_t runState) {
  runState_ = runState;
  progress_.runState = runState;
  wake_.notify_all();
  qubo::SetEvnt(stepSignal_.get());
}

void PDMContext::handleDownloadFailure() {
  PDMStatus status(0, true, "");
  int32_t engineCode = fileDownloader_->getErrorCode();
  // Path and file-handling errors become PDM_ERROR_FILE_SYSTEM. The listed network, disk and
  // configuration codes reach the client unchanged. Anything else becomes PDM_ERROR_DOWNLOAD.
  switch (engineCode) {
    case ERROR_RENAME_FAILED:
      pdmLog(
          kPdmInfo, nullptr, nullptr,
          "File already exist. This should not happen because packages is downloaded in new GUID folder and "
          "file is send by client so should not be there already.");
      status.code = PDM_ERROR_FILE_SYSTEM;
      break;
    case ERROR_PATH_TOO_LONG:
    case ERROR_BAD_PATH_NAME:
    case ERROR_FILE_HANDLING:
      status.code = PDM_ERROR_FILE_SYSTEM;
      break;
    case ERROR_DOWNLOAD_FILE_INVALID:
    case ERROR_NETWORK_UNAVAILABLE:
    case ERROR_SERVER_UNRESPONSIVE:
    case ERROR_OUTPUT_DISK_FULL:
    case ERROR_WRITE_PERMISSION:
    case ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED:
    case ERROR_INVALID_CONFIGURATION:
    case ERROR_PROXY_AUTHENTICATION_REQUIRED:
    case ERROR_HTTP_INVALID_URL:
      status.code = engineCode;
      break;
    default:
      status.code = PDM_ERROR_DOWNLOAD;
      break;
  }
  status.retryable = fileDownloader_->isRetryable();
  status.text.clear();
  // The raw engine code goes into the text under "G". reportError then appends "PS" and "P".
  qubo::appendKeyValue("G", engineCode, status.text);
  extendedErrorCode_ = fileDownloader_->getExtendedErrorCode();
  reportError(status, true);
}

void PDMContext::reportError(const PDMStatus& status, bool withEngineCodes) {
  // A retryable error pauses the operation so that resume can go on. Otherwise PDM_FAILED ends the
  // manager loop.
  setRunState(status.retryable ? PDM_PAUSED_BY_ERROR : PDM_FAILED);
  std::string text = status.text;
  if (withEngineCodes) qubo::appendKeyValue("PS", extendedErrorCode_, text);
  qubo::appendKeyValue("P", status.code, text);
  status_ = PDMStatus(status.code, status.retryable, text);
  notifyClient(PDM_MSG_STATUS);
}

void PDMContext::updateProgress(int32_t state, int32_t percent, bool stateDone) {
  // For example, in a package operation, once the manifest and validation states are done,
  // completedWeight_ is 10. At 40% of DOWNLOAD_ASSET the result is 10 + 28 = 38. The client is
  // told only when the percentage rises.
  int32_t p = stateDone ? 100 : percent;
  int32_t share = stateShare(initData_.operationType, state, p);
  int32_t overall = completedWeight_ + share;
  if (overall > progress_.percent) {
    progress_.percent = overall;
    notifyClient(PDM_MSG_PROGRESS);
  }
  if (stateDone) completedWeight_ += share;
}

void PDMContext::notifyClient(int32_t messageType) {
  IPdmIntercept* intercept = initData_.intercept;
  if (intercept == nullptr) return;
  int32_t type = messageType;
  if (messageType == PDM_MSG_STATUS) {
    // The client gets a pointer to the member itself. It is called under the lock, as
    // IPdmIntercept describes.
    intercept->notify(&type, &status_, sizeof status_);
  } else if (messageType == PDM_MSG_PROGRESS) {
    intercept->notify(&type, &progress_, sizeof progress_);
  }
}

bool PDMContext::validateAssetSignature(bool honourFlag) {
  // With honourFlag false, the signature is checked even when the client turned validation off.
  if (honourFlag && !initData_.validateSignature) return true;
  std::string authorities;
  // An unsigned asset fails. For a signed one, the authorities are filled in and checked below.
  if (qubo::isUnsigned(record_.assetPath, authorities)) return false;
  if (!qubo::isSignedByMaker(authorities)) {
    pdmLog(kPdmError, "validateAssetSignature", nullptr,
           "PTV Helper: Process certificate didnt match to Tavix certificate!");
    return false;
  }
  return true;
}

}  // namespace tavix::PackageDownloadManager
