#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/threads/named_recursive_lock.h"
#include "foundation/threads/qubo_event.h"
#include "foundation/threads/thread_handle.h"
#include "package_download/asset_base.h"
#include "package_download/asset_factory.h"
#include "package_download/file_downloader.h"
#include "package_download/pdm_operation_record.h"
#include "package_download/pdm_types.h"
#include "package_download/pdm_workflow_generator.h"
#include "package_download/pdm_workflow_iterator.h"
#include "package_download/validator_base.h"
#include "package_download/validator_factory.h"

namespace tavix::PackageDownloadManager {

enum PDMClientAction : int32_t { PDM_ACTION_PAUSE = 0, PDM_ACTION_RESUME = 1, PDM_ACTION_CANCEL = 2 };

// The object behind one PDMInstance: the client's request, the progress and status records, the
// operation's paths, its asset and validator, the generated workflow and its position, the one
// FileDownloader, the run state and the context lock.
//
// Threads: the client's threads call the public operations; one joinable manager thread runs the
// workflow steps. A step that moved the operation on (a new state, a new downloader state) is
// followed by the next one at once; otherwise the thread waits at most 100 ms, and less when the
// downloader completes or fails or the client acts (`stepSignal_`). Every field is guarded by the
// recursive context lock (`lock_`): the operations hold it for their whole work, the manager thread
// for each step (and releases it while it waits). The client's IPdmIntercept is called on the manager thread
// with the lock held. The download engine's threads reach only the FileDownloader's atomic fields and the
// validator.
//
// Run states: start sets 16 before the thread exists (so a cancel right after start is honoured);
// the thread ends at 4, 8 or 32. A failure during the run shows as run state 2 (retryable) or 4 with
// the status record, never as a result of a call. Destruction cancels, joins the manager thread and,
// for a package operation, removes its temporary folder under "/tmp".
class PDMContext {
 public:
  PDMContext();
  PDMContext(const PDMContext&) = delete;
  PDMContext& operator=(const PDMContext&) = delete;
  ~PDMContext();

  // 0, or -10 when the request fails the checks (nothing changed).
  int32_t init(const PDMInitData& data);
  // 0 started; -40 not initialised; 30 refused in this run state (or from the manager thread);
  // -1 workflow or thread could not be made.
  int32_t start();
  // 0 (also when already complete, stopped or failed); -40 not initialised.
  int32_t cancel();
  // 0 resumed; -40 not initialised; -1 not paused.
  int32_t resume();
  // Replaces the engine preferences used by later downloads and by resume.
  int32_t setDLEPrefs(const DLEPrefStruct& preferences);
  int32_t getProgress(PDMProgress* progress);
  int32_t getStatus(PDMStatus* status);
  // Returns once the run state is no longer `runState` or after `timeout`; 0.
  int32_t waitWhileRunState(int32_t runState, std::chrono::milliseconds timeout);
  // A copy of the operation's paths and URLs.
  void getOperationRecord(PDMOperationRecord* record);
  bool isInitialised();
  // True on this context's manager thread (where the client's callback runs).
  bool isManagerThread();

  // For the workflow handlers, on the manager thread with the lock held.
  PDMWorkflowIterator& getIterator() { return iterator_; }
  int32_t getOperationType() const { return initData_.operationType; }
  void handleDownloadFailure();
  void reportError(const PDMStatus& status, bool withEngineCodes);
  void updateProgress(int32_t state, int32_t percent, bool stateDone);
  void notifyClient(int32_t messageType);
  bool validateAssetSignature(bool honourFlag);
  // The text after the last "/" of the URL (the whole URL when it has none).
  static void getFileNameFromURL(const std::string& url, std::string& name);

 private:
  friend class PDMWorkflowManager;

  // 0, or the package code the first step reports: -190 when the operation folder cannot be made
  // (or, for type 2, does not exist), -3 when the file name taken from the URL is unusable.
  int32_t prepareOperationLocation();
  static void* managerThreadProc(void* context);
  void runManagerLoop();
  // Releases the lock until the step signal or `timeout`, whichever comes first.
  void waitForStepSignal(std::chrono::milliseconds timeout);
  void handleClientAction(int32_t action);
  void pauseDownload(int32_t state);
  void resumeDownload(int32_t state);
  void setRunState(int32_t runState);
  // Waits, with the lock released, until a manager thread that was started has ended, and joins it.
  void waitForManagerThread();
  void resetForNewStart();

  int32_t completedWeight_ = 0;
  bool initialised_ = false;
  PDMProgress progress_;
  int32_t extendedErrorCode_ = 0;
  PDMStatus status_{0, true, ""};
  PDMInitData initData_;
  PDMOperationRecord record_;
  AssetFactory assetFactory_;
  ValidatorFactory validatorFactory_;
  std::unique_ptr<ValidatorBase> validator_;
  std::unique_ptr<AssetBase> asset_;
  PDMWorkflowGenerator generator_;
  qubo::ThreadHandle managerThread_;
  pthread_t managerThreadId_{};
  bool managerThreadStarted_ = false;     // a thread was created and not yet joined
  bool managerThreadEnded_ = true;        // the thread left its loop (it no longer takes the lock)
  uint64_t managerThreadGeneration_ = 0;  // counts the threads started
  int32_t locationStatus_ = 0;
  bool locationChecked_ = false;
  PDMWorkflowIterator iterator_{&generator_};
  // Set by the client's actions and by the downloader's engine threads (no lock needed): the manager
  // thread's next step is due. Declared before the downloader, which signals it.
  std::unique_ptr<qubo::QUBO_Event_t, int (*)(qubo::QUBO_Event_t*)> stepSignal_{qubo::CreateEvnt(),
                                                                                qubo::DestroyEvent};
  std::unique_ptr<FileDownloader> fileDownloader_;
  int32_t runState_ = PDM_STOPPED;
  qubo::NamedRecursiveLock lock_{""};
  std::condition_variable_any wake_;  // used with lock_: run-state changes and the thread's end
};

}  // namespace tavix::PackageDownloadManager
