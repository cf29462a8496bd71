/*
 * Drives one download-engine file download through creation, initialisation, sizing, start, pause,
 * resume and stop. The engine's threads update its progress and outcome in atomics through
 * onEvent. The owner calls setup first, which takes a count on the process-wide engine library
 * reference. It then calls setPreferences and setValidator, step until ready, and startDownload.
 * stop tears the engine download down so the same object can be set up again. Segment events go to
 * the validator; error events record the code and choose a retryable or fatal state; progress
 * events count bytes and mark completion. Completions and errors call the change listener, and the
 * state leaves FD_COMPLETE only through stop.
 */
#include "package_download/file_downloader.h"

#include <algorithm>

#include "foundation/threads/named_recursive_lock.h"
#include "foundation/threads/scoped_lock.h"
#include "package_download/pdm_logger_holder.h"
#include "package_download/validator_base.h"

namespace tavix::PackageDownloadManager {

namespace {

constexpr const char* kComponent = "PDMWorkflowManager";

// The engine library reference shared by every downloader of the process, and its count; both
// guarded by libraryLock().
GDELibRef* gdeLibRef = nullptr;
// Number of downloaders holding a count on gdeLibRef. The library is de-initialised when this
// falls back to zero.
unsigned gdeLibRefCount = 0;

qubo::NamedRecursiveLock& libraryLock() {
  // A function-local static, so the lock is built on first use whatever the order of static
  // initialisation.
  static qubo::NamedRecursiveLock lock("PDMWorkflowManager::FileDownloader::gdeLibRef");
  return lock;
}

}  // namespace

FileDownloader::FileDownloader() = default;

FileDownloader::~FileDownloader() {
  // The engine download is stopped and closed before this downloader can release the library count
  // that may de-initialise the library.
  if (ready_.load() || state_.load() != FD_NONE) stop();
  qubo::ScopedLock lock(&libraryLock());
  // Only a downloader that took a count in setup gives one back.
  if (holdsLibraryReference_ && gdeLibRef != nullptr) {
    holdsLibraryReference_ = false;
    if (--gdeLibRefCount == 0) deinitGDELib(&gdeLibRef);
  }
}

bool FileDownloader::setup(const std::string& url, const std::string& folder, const std::string& fileName) {
  input_.serverfullpath = url;
  input_.targetFolder = folder;
  input_.targetFileName = fileName;

  qubo::ScopedLock lock(&libraryLock());
  // The first setup in the process initialises the library; later ones share gdeLibRef. An
  // already-initialised answer also counts as success.
  if (gdeLibRef == nullptr) {
    int32_t result = initGDELib(&gdeLibRef);
    if (result != DLE_STATUS_OK && result != DLE_STATUS_ALREADY_DONE) return false;
  }
  // A downloader set up again, as after stop, keeps its single count. The count therefore equals
  // the number of downloaders holding the reference.
  if (!holdsLibraryReference_) {
    holdsLibraryReference_ = true;
    ++gdeLibRefCount;
  }
  return true;
}

void FileDownloader::setPreferences(const DLEPrefStruct& preferences) { pendingPreferences_ = preferences; }

ValidatorBase* FileDownloader::setValidator(ValidatorBase* validator) {
  // One engine segment must be exactly one validation segment; also when the same validator is set
  // again after setPreferences (a download state that starts over).
  if (validator != nullptr) pendingPreferences_.segmentSize = validator->getSegmentSize();
  // Setting the same validator again returns null. A real replacement instead hands back the
  // previous validator.
  if (validator == validator_.load()) return nullptr;
  return validator_.exchange(validator);
}

bool FileDownloader::step() {
  // The engine download is created only in state 0, meaning the first step or the first step after
  // stop.
  if (state_.load() == FD_NONE) {
    GDELibRef* reference = nullptr;
    {
      qubo::ScopedLock lock(&libraryLock());
      // Without setup the reference stays null. The test of step without setup shows that creation
      // then fails, leaving engine_ null.
      if (holdsLibraryReference_) reference = gdeLibRef;
    }
    int32_t result = createFileDownloader(&reference, &engine_);
    // A failed creation leaves state 0, so the next step tries to create again.
    if (result != DLE_STATUS_OK) return fetchError(result);
    state_.store(FD_CREATED);
  }
  int32_t state = state_.load();
  // A download already sized, running, paused, failed or complete needs no more set-up.
  if (state >= FD_READY) {
    ready_.store(true);
    return true;
  }
  // A step that failed at the size probe resumes from state 2 and repeats only the probe, not the
  // initialisation.
  if (state <= FD_CREATED) {
    input_.resumeMetadata = 1;
    // Preferences are copied into the input only here. setPreferences and setValidator must
    // therefore come before the step that initialises.
    input_.preferences = pendingPreferences_;
    // Observers are added once per engine download. stop clears the flag so a fresh engine
    // download registers them again.
    if (!observersRegistered_) {
      engine_->addDLEIntercept(DLE_EVENT_PROGRESS, this);
      engine_->addDLEIntercept(DLE_EVENT_VALIDATE_SEGMENT, this);
      engine_->addDLEIntercept(DLE_EVENT_ERROR, this);
      observersRegistered_ = true;
    }
    int32_t result = engine_->init(input_);
    if (result != DLE_STATUS_OK) return fetchError(result);
    state_.store(FD_INITIALISED);
  }
  // Only a segmented download probes the size. A single-stream one keeps totalSize_ at 0, so
  // getProgressPercent reports 0.
  if (pendingPreferences_.singleStream == 0) {
    uint64_t size = 0;
    uint8_t segmented = 0;
    int32_t result = engine_->getFileSize(&size, &segmented);
    if (result != DLE_STATUS_OK) return fetchError(result);
    totalSize_.store(size);
  }
  state_.store(FD_READY);
  ready_.store(true);
  return true;
}

bool FileDownloader::startDownload() {
  if (!ready_.load() || engine_ == nullptr) return false;
  // "Downloading" is recorded before the engine starts: a small file can complete (or fail) on the
  // engine's threads before start() returns, and that outcome must not be overwritten.
  int32_t expected = FD_READY;
  if (!state_.compare_exchange_strong(expected, FD_DOWNLOADING)) return false;
  int32_t result = engine_->start();
  if (result != DLE_STATUS_OK) {
    expected = FD_DOWNLOADING;
    // A start the engine refused returns the state to 3 so startDownload can be tried again. If an
    // engine event already moved the state, that state is kept.
    state_.compare_exchange_strong(expected, FD_READY);
    return fetchError(result);
  }
  return true;
}

bool FileDownloader::pause() {
  if (!ready_.load() || engine_ == nullptr) {
    pdmLog(kPdmInfo, nullptr, nullptr, "FileDownload is not initialized. So, cannot pause it");
    return false;
  }
  int32_t result = engine_->pause();
  if (result != DLE_STATUS_OK) {
    pdmLog(kPdmInfo, nullptr, nullptr, "Could not pause the download");
    return fetchError(result);
  }
  pdmLog(kPdmInfo, nullptr, nullptr, "Download Paused");
  int32_t expected = FD_DOWNLOADING;
  // Only a running download becomes paused. One that completed or failed meanwhile keeps its
  // state.
  state_.compare_exchange_strong(expected, FD_PAUSED);
  return true;
}

bool FileDownloader::resume() {
  if (!ready_.load() || engine_ == nullptr) {
    pdmLog(kPdmInfo, nullptr, nullptr, "Download could not be resumed isInitialize=false");
    return false;
  }
  // As in startDownload: record the move first so that an early outcome is kept.
  int32_t previous = state_.load();
  // Resuming a complete download succeeds without calling the engine.
  if (previous == FD_COMPLETE) return true;
  // If an engine event changed the state since the load, the exchange fails and the newer state
  // stands.
  state_.compare_exchange_strong(previous, FD_DOWNLOADING);
  int32_t result = engine_->resume();
  if (result == DLE_STATUS_OK) {
    pdmLog(kPdmTrace, nullptr, nullptr, "Download Resumed");
    return true;
  }
  pdmLog(kPdmWarn, kComponent, nullptr, "Download could not be resumed");
  // fetchError refreshes retryable_ from the engine's last error, which then picks state 7 or 8.
  // Only a state still at 4 is changed.
  fetchError(result);
  int32_t expected = FD_DOWNLOADING;
  state_.compare_exchange_strong(expected, retryable_.load() ? FD_RETRYABLE_ERROR : FD_FATAL_ERROR);
  return false;
}

bool FileDownloader::stop() {
  // Nothing to stop only when never readied and in state 0. A download left in state 1 or 2 by a
  // failed step is still closed.
  if (!ready_.load() && state_.load() == FD_NONE) return false;
  if (engine_ != nullptr) {
    engine_->stop();
    closeFileDownloader(&engine_);
    engine_ = nullptr;
  }
  // Resetting these lets the next step create, observe and initialise a fresh engine download.
  // downloaded_, the error fields and the validator are kept.
  observersRegistered_ = false;
  ready_.store(false);
  state_.store(FD_NONE);
  totalSize_.store(0);
  return true;
}

void FileDownloader::setProxyCredentials(const std::string& user, const std::string& password) {
  pendingPreferences_.proxyUserName = user;
  pendingPreferences_.proxyPassword = password;
  // A live engine download gets the new credentials at once. Otherwise they go in with the next
  // initialisation.
  if (engine_ != nullptr) engine_->setPreference(pendingPreferences_);
}

float FileDownloader::getProgressPercent() const {
  uint64_t total = totalSize_.load();
  if (!ready_.load() || total == 0) return 0.0f;
  // Example: 3000 of 12000 bytes gives 25. The min caps the result at 100 should the byte count
  // pass the probed size.
  double percent = static_cast<double>(downloaded_.load()) * 100.0 / static_cast<double>(total);
  return static_cast<float>(std::min(percent, 100.0));
}

bool FileDownloader::fetchError(int32_t engineResult) {
  if (engineResult == DLE_STATUS_OK) return true;
  if (engine_ == nullptr) {
    // No engine download to ask (it could not be created): an unknown, final engine error.
    errorCode_.store(ERROR_UNKNOWN);
    extendedErrorCode_.store(0);
    retryable_.store(false);
    return false;
  }
  DLEStatusStruct status;
  // The details come from the engine's last error, not from engineResult itself.
  engine_->getLastError(&status);
  errorCode_.store(status.code);
  extendedErrorCode_.store(status.extendedCode);
  retryable_.store(status.retryable != 0);
  return false;
}

void FileDownloader::setStateUnlessComplete(int32_t next) {
  int32_t current = state_.load();
  // compare_exchange_weak reloads current on each failure. The loop ends once the move succeeds or
  // current is 9, so a completion from another thread is never overwritten.
  while (current != FD_COMPLETE && !state_.compare_exchange_weak(current, next)) {
  }
}

void FileDownloader::notifyChange() {
  // Runs on engine threads; an unset listener is skipped.
  if (changeListener_) changeListener_();
}

int32_t FileDownloader::onDLEEvent(int32_t eventType, const void* data, int32_t length) {
  // A missing or empty payload is refused before any cast. Each event then checks its own minimum
  // size.
  if (data == nullptr || length <= 0) return -7;
  switch (eventType) {
    case DLE_EVENT_VALIDATE_SEGMENT: {
      if (static_cast<size_t>(length) < sizeof(DLESegmentData)) return -7;
      const auto* segment = static_cast<const DLESegmentData*>(data);
      ValidatorBase* validator = validator_.load();
      if (validator != nullptr &&
          !validator->validateSegment(segment->bytes, segment->length, segment->number)) {
        pdmLog(kPdmError, kComponent, nullptr, "Segment %d of size %d is Invalid",
               static_cast<int>(segment->number), static_cast<int>(segment->length));
        // Rejects the segment without changing the state or the error fields.
        return DLE_ANSWER_STOP_CHAIN;
      }
      return 0;
    }
    case DLE_EVENT_ERROR: {
      if (static_cast<size_t>(length) < sizeof(DLEStatusStruct)) return -7;
      const auto* status = static_cast<const DLEStatusStruct*>(data);
      errorCode_.store(status->code);
      extendedErrorCode_.store(status->extendedCode);
      bool retryable = status->retryable != 0;
      retryable_.store(retryable);
      if (retryable) {
        pdmLog(kPdmWarn, kComponent, nullptr,
               "A user retryable error has occured while downloading the file. errotType = %d "
               "extendedErrorCode = %d",
               status->code, status->extendedCode);
        // Errors go through setStateUnlessComplete so a late error cannot undo a completion.
        setStateUnlessComplete(FD_RETRYABLE_ERROR);
        notifyChange();
      } else {
        pdmLog(kPdmError, kComponent, nullptr,
               "Fatal error has occured. errotType = %d extendedErrorCode = %d", status->code,
               status->extendedCode);
        setStateUnlessComplete(FD_FATAL_ERROR);
        notifyChange();
      }
      return 0;
    }
    case DLE_EVENT_PROGRESS: {
      if (static_cast<size_t>(length) < sizeof(DLEProgressData)) return -7;
      const auto* progress = static_cast<const DLEProgressData*>(data);
      downloaded_.store(progress->bytesDone);
      // Only completion changes the state, and it overwrites any state, including an error. A
      // running report just records bytesDone.
      if (progress->state == DLE_PROGRESS_COMPLETE) {
        state_.store(FD_COMPLETE);
        notifyChange();
      }
      return 0;
    }
    default:
      // Other events are accepted without action.
      return 0;
  }
}

int32_t FileDownloader::onEvent(int32_t eventType, const void* data, int32_t length) {
  // The engine's entry point; all handling is in onDLEEvent.
  return onDLEEvent(eventType, data, length);
}

}  // namespace tavix::PackageDownloadManager
