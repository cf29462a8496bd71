/*
 * Runs one segmented download: init loads the input into data_, and runThisThread plans the
 * segments, starts a serializer worker, a downloader pool and a monitor thread. The plan is either
 * fresh or resumed from the counts in the metadata file. The monitor wakes once per round to send
 * progress and status, handle queued job errors, cancel hung connections, tune the number of
 * active threads and finish the download once no segments are pending. Client calls take mutex_,
 * while the monitor reads the atomic state_ without it. runThisThread is accepted only from kIdle
 * or kCompleted, and kFatal or kRenameFailed hold until stop() clears the download, after which
 * init must be called again.
 */
#include "download_engine/file_download_manager.h"

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "download_engine/engine_constants.h"
#include "download_engine/engine_logger.h"
#include "download_engine/segment.h"
#include "download_engine/thread_probe.h"

namespace gde {

FileDownloadManager::FileDownloadManager() = default;

// stopLocked joins the monitor while mutex_ is held; pauseFromMonitor never blocks on mutex_, so
// this join cannot wait forever on a monitor stuck behind the lock.
FileDownloadManager::~FileDownloadManager() {
  std::lock_guard<Mutex> lock(mutex_);
  stopLocked();
  joinMonitor();
}

int32_t FileDownloadManager::init(const DLEInputStruct& input) {
  std::lock_guard<Mutex> lock(mutex_);
  // A second init is refused without touching data_; if data_.init fails, initialised_ stays false
  // and init may be called again.
  if (state_ != kIdle || initialised_) {
    getGDELogger()->info("FileDownloadManager::init : already initialized");
    return DLE_STATUS_ALREADY_DONE;
  }
  if (!data_.init(input)) return DLE_STATUS_FAILED;
  initialised_ = true;
  state_ = kIdle;
  auto pref = data_.preference();
  getGDELogger()->info("The file to be downloaded is %s", pref.url.c_str());
  getGDELogger()->info("Going to download the file at %s/%s", pref.targetFolder.c_str(),
                       pref.fileName.c_str());
  return DLE_STATUS_OK;
}

void FileDownloadManager::joinMonitor() {
  // A thread cannot join itself, so the join is skipped when this runs on the monitor thread.
  if (monitor_.joinable() && monitor_.get_id() != std::this_thread::get_id()) monitor_.join();
}

int32_t FileDownloadManager::runThisThread() {
  std::lock_guard<Mutex> lock(mutex_);
  if (!initialised_) {
    data_.setLastError(ERROR_INVALID_CONFIGURATION, "download yet not initialized", 0, 1);
    return DLE_STATUS_NOT_INITIALISED;
  }
  int32_t current = state_;
  // Only an idle download or one that finished cleanly can be started; a paused one must be
  // resumed instead.
  if (current != kIdle && current != kCompleted) {
    data_.setLastError(ERROR_INVALID_CONFIGURATION,
                       "download is in running state. Should be paused before any preference can be set", 0,
                       1);
    return DLE_STATUS_ALREADY_DONE;
  }
  if (monitor_.joinable()) {
    getGDELogger()->info("FileDownloadManager::runThisThread thread is already running. Closing it first");
    joinMonitor();
  }
  if (!data_.initializeFileDownload()) {
    getGDELogger()->error(nullptr, "failed to init the global file data for downloading");
    return DLE_STATUS_FAILED;
  }
  bool fresh = data_.preference().freshStart != 0;
  // freshStart picks a new plan from the file size; otherwise createJobs rebuilds the plan from
  // the metadata slots left by the last run.
  int32_t rc = fresh ? createSegments() : createJobs();
  if (!fresh && rc != 0) {
    // The jobs of the broken resume plan point into the pool that the fresh plan rebuilds: they go
    // first, with the progress they counted, so that no job keeps a freed segment and none is doubled.
    data_.drain();
    data_.progressBytes = 0;
    if (!data_.resetMetaFile()) getGDELogger()->error(nullptr, "Failed to reset the ptvd file");
    rc = createSegments();
    // Once the fallback plan succeeds, the download is marked as a fresh start.
    if (rc == 0) data_.setFreshStart();
  }
  if (rc != 0) {
    data_.setLastError(ERROR_UNKNOWN,
                       "Failed to create the download jobs for the current file. Some unknown error.", 0, 1,
                       DLE_ACTION_FATAL);
    // stopLocked also clears initialised_, so after any failure here the caller must init again.
    stopLocked();
    return rc;
  }
  serializer_ = std::make_unique<WorkerThread>();
  // The serializer worker serves the kSerialization job pool and shares data_ with the downloader
  // threads.
  serializer_->init(JobPoolContainer::kSerialization, &data_);
  if (!serializer_->run() || !serializer_->resume()) {
    getGDELogger()->error(nullptr, "failed to init file serializer thread");
    stopLocked();
    return DLE_STATUS_FAILED;
  }
  // startClock_ is the base for the elapsed time that completeDownload logs.
  startClock_ = std::chrono::steady_clock::now();
  getGDELogger()->info("file serializer thread id is %d", serializer_->threadNumber());

  auto pref = data_.preference();
  // Never more threads than unfinished segments: 12 requested with 3 segments left on resume gives
  // 3 threads.
  uint32_t threads = std::min(pref.threadCount, data_.pendingSegments.load());
  data_.setThreadCount(threads);
  // Clears the active flag of every slot, so hang detection ignores slots left over from an
  // earlier run.
  for (uint32_t i = 0; i < kMaxThreadCount; ++i) data_.activity(static_cast<int32_t>(i)).active = false;
  getGDELogger()->info("Number of downloader threads are %u", threads);
  data_.notify(DLE_EVENT_STARTED, nullptr, 0);
  if (!pool_.createThreads(threads)) {
    getGDELogger()->error(nullptr, "failed to init thread pool");
    stopLocked();
    return DLE_STATUS_FAILED;
  }
  // State and flags are set before the monitor starts, because the monitor returns at once when it
  // sees kIdle and stops looping when it sees stopping_ or finished_.
  state_ = kRunning;
  data_.progressState = DLE_PROGRESS_RUNNING;
  finished_ = false;
  stopping_ = false;
  deadConnections_ = 0;
  getGDELogger()->info("starting the mac thread");
  try {
    // std::thread reports a failure to create the thread by throwing std::system_error, which is
    // caught below.
    monitor_ = std::thread(&FileDownloadManager::monitorDownloadThreadProc, this);
  } catch (const std::system_error& e) {
    getGDELogger()->error(nullptr, "failed to create the file download thread. Fatal Error. %d",
                          e.code().value());
    stopLocked();
    return DLE_STATUS_FAILED;
  }
  return DLE_STATUS_OK;
}

int32_t FileDownloadManager::createSingleStreamSegment() {
  auto& pool = data_.segmentPool();
  Segment* seg = nullptr;
  if (!pool.allocate(1) || !pool.createAndGetSegmentFromPool(0, &seg)) {
    getGDELogger()->error(nullptr, "failed to create a new segment");
    return DLE_STATUS_UNKNOWN;
  }
  // Start 0, length 0, index 0: a single stream is used when the size is unknown (0) or
  // single-stream mode is set.
  seg->set(0, 0, 0);
  data_.pendingSegments = 1;
  if (!data_.createAndAddDownloadingJob(seg, 0, 0, false)) return DLE_STATUS_UNKNOWN;
  getGDELogger()->info("number of segments created %d", 1);
  return 0;
}

int32_t FileDownloadManager::createSegments() {
  auto pref = data_.preference();
  uint64_t total = data_.bytesToDownload.load();
  if (total == 0 || pref.singleStreamMode) return createSingleStreamSegment();
  uint64_t size = pref.segmentSize;
  uint64_t start = data_.startAddress.load();
  getGDELogger()->info("Segment Size for current session is %u", pref.segmentSize);
  uint64_t full = total / size;
  uint64_t rest = total - full * size;
  // Example: 10 MiB + 5 bytes with 4 MiB segments gives full 2, rest 5, count 3; an exact 8 MiB
  // gives count 2.
  uint32_t count = static_cast<uint32_t>(full + (rest ? 1 : 0));
  auto& pool = data_.segmentPool();
  // The pool always gets full + 1 slots, so there is room for a tail segment whether or not one
  // exists.
  if (!pool.allocate(static_cast<uint32_t>(full + 1))) return DLE_STATUS_UNKNOWN;
  data_.pendingSegments = count;
  int32_t result = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = i < full ? static_cast<uint32_t>(size) : static_cast<uint32_t>(rest);
    Segment* seg = nullptr;
    if (!pool.createAndGetSegmentFromPool(i, &seg)) {
      getGDELogger()->error(
          nullptr, i < full ? "failed to create a new segment" : "failed to create the last segment");
      result = DLE_STATUS_UNKNOWN;
      // The other segments still get their jobs; the nonzero result makes runThisThread fail or
      // fall back to a fresh plan.
      continue;
    }
    seg->set(start + i * size, length, i);
    if (!data_.createAndAddDownloadingJob(seg, i, 0, false)) {
      pool.freeSegmentInPool(i);
      result = DLE_STATUS_UNKNOWN;
    }
  }
  getGDELogger()->info("number of segments created %u", count);
  return result;
}

int32_t FileDownloadManager::createJobs() {
  auto pref = data_.preference();
  uint64_t total = data_.bytesToDownload.load();
  uint64_t size = pref.segmentSize;
  uint64_t start = data_.startAddress.load();
  uint64_t full = total / size;
  uint64_t rest = total - full * size;
  uint32_t count = static_cast<uint32_t>(full + (rest ? 1 : 0));
  getGDELogger()->info("num of jobs to be created is %u", count);
  auto& pool = data_.segmentPool();
  if (!pool.allocate(static_cast<uint32_t>(full + 1))) return DLE_STATUS_UNKNOWN;
  uint32_t jobs = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = i < full ? static_cast<uint32_t>(size) : static_cast<uint32_t>(rest);
    uint32_t done = 0;
    data_.readMetaSlot(i, &done);
    // A count beyond the segment is a damaged slot: the segment is fetched again.
    if (done > length) done = 0;
    if (done == length) {
      getGDELogger()->info("already downloaded bytes for segment %u is %u", i, done);
      // Finished segments get no job; their bytes count straight into progress.
      data_.progressBytes += length;
      continue;
    }
    Segment* seg = nullptr;
    if (!pool.createAndGetSegmentFromPool(i, &seg)) return DLE_STATUS_UNKNOWN;
    seg->set(start + i * size, length, i);
    if (done > 0) {
      getGDELogger()->info("partially downloaded bytes for segment %u is %u", i, done);
      if (!seg->allocate()) return DLE_STATUS_UNKNOWN;
      uint64_t got = 0;
      // If the file cannot supply all `done` bytes, the count is dropped and the whole segment is
      // fetched again.
      if (!data_.fileHandler().read(i * size, seg->buffer(), done, &got) || got != done) {
        done = 0;
      }
      // The segment starts with its first `done` bytes already in its buffer and already written,
      // so fetching resumes after them.
      seg->preloaded = done;
      seg->writtenPrefix = done;
    }
    if (!data_.createAndAddDownloadingJob(seg, i, done, false)) return DLE_STATUS_UNKNOWN;
    ++jobs;
  }
  // Only segments that still need bytes are pending.
  data_.pendingSegments = jobs;
  DLEProgressData progress = data_.progress();
  // Sends progress at once, so the client sees the resumed byte count before any new data arrives.
  data_.notify(DLE_EVENT_PROGRESS, &progress, sizeof progress);
  getGDELogger()->info("number of jobs created when resuming from disk  are %u", jobs);
  return 0;
}

void FileDownloadManager::sendProgress() {
  DLEProgressData progress = data_.progress();
  data_.notify(DLE_EVENT_PROGRESS, &progress, sizeof progress);
}

void FileDownloadManager::reportThreadStatus() {
  // One queue-status event is sent, then one thread-status event per pool thread with that
  // thread's received bytes.
  DLEQueueStatusData queues{data_.getJobCount(JobPoolContainer::kSerialization), pool_.activeCount(),
                            data_.getJobCount(JobPoolContainer::kDownloading)};
  data_.notify(DLE_EVENT_QUEUE_STATUS, &queues, sizeof queues);
  std::vector<int32_t> states = pool_.threadStates();
  for (size_t i = 0; i < states.size(); ++i) {
    DLEThreadStatusData thread{static_cast<int32_t>(i), states[i],
                               data_.activity(static_cast<int32_t>(i)).bytesReceived.load()};
    data_.notify(DLE_EVENT_THREAD_STATUS, &thread, sizeof thread);
  }
}

void FileDownloadManager::monitorDownloadThreadProc() {
  // The probe samples received bytes, the length of the serialization queue and monotonic seconds
  // to judge whether more threads help.
  ThreadProbe probe(
      [this] { return data_.receivedBytes.load(); },
      [this] { return static_cast<uint64_t>(data_.getJobCount(JobPoolContainer::kSerialization)); },
      [] { return static_cast<uint64_t>(monotonicSeconds()); });
  probeRounds_ = 0;
  uint32_t threads = pool_.threadCount();
  if (data_.preference().adaptiveThreads) {
    // In adaptive mode about half the threads start active: k steps by 2, so 12 threads give 6
    // activations and 5 threads give 3.
    for (uint32_t k = 0; k < threads; k += 2) pool_.activateNextThread();
  } else {
    pool_.activateAll();
  }
  if (state_ == kIdle) return;
  int round = 0;
  for (;;) {
    if (state_ == kClosing || finished_) break;
    // A round ends early when the last segment is written, or a pause, resume or stop comes in.
    data_.waitForMonitorWake(kMonitorRound);
    // Each action tied to a round number fires once per pass of the counter through its
    // kRoundCycle values.
    round = (round + 1) % kRoundCycle;
    if (round % kProgressEveryRounds == 0 && initialised_) sendProgress();
    if (round == 10) reportThreadStatus();
    int32_t current = state_;
    if (current == kPauseRequested) {
      int32_t expected = kPauseRequested;
      // The compare-exchange keeps a resume that already set kRunning from being overwritten.
      if (state_.compare_exchange_strong(expected, kPaused)) data_.progressState = DLE_PROGRESS_PAUSED;
    } else if (current == kPaused) {
      data_.waitForMonitorWake(kPausedExtraSleep);
    } else if (current == kRunning && data_.pendingSegments.load() != 0) {
      if (round % 50 == 0) handleDownloadErrors();
      if (round == 20 && !finished_) detectHungConnections();
      if (round == 50 && !data_.preference().singleStreamMode) adjustThreadCount(probe);
    } else if (current == kRunning) {
      completeUnlessErrorsStop();
    }
    // Also leaves the loop after a fatal error or a close has moved the state to kIdle.
    if (state_ == kIdle || stopping_) break;
  }
}

void FileDownloadManager::completeUnlessErrorsStop() {
  // Errors raised before the last bytes arrived are judged first, in the order they happened: a storm
  // that ends between two of the monitor's looks still pauses (or ends) the download as the policy says.
  while (data_.hasJobErrors()) {
    int32_t action = handleDownloadErrors();
    // A pause or fatal error ends the download's run here, so it is not completed.
    if (action == DLE_ACTION_PAUSE || action == DLE_ACTION_FATAL) return;
  }
  completeDownload();
}

int32_t FileDownloadManager::handleDownloadErrors() {
  DLEStatusStruct status;
  int32_t type = 0;
  int32_t action = data_.processJobErrors(&status, &type);
  if (action == DLE_ACTION_NONE) return action;
  // Runs for every action except none, before the action is carried out.
  data_.resetSingleStreamProgress();
  if (action == DLE_ACTION_PAUSE) {
    // If a stop is under way the pause is not made, and the queued errors stay in place.
    if (!pauseFromMonitor()) return action;
    // Only errors of the handled type are removed, and only after the pause has taken hold.
    data_.removeJobErrors(type);
    data_.setLastErrorStatus(status);
    data_.notify(DLE_EVENT_ERROR, &status, sizeof status);
    return action;
  }
  if (action == DLE_ACTION_RETRY) {
    getGDELogger()->info("some intermittent error. Retrying now. Error code is %d and error type is %d",
                         status.code, type);
    return action;
  }
  // Fatal.
  closeLocked();
  if (!data_.clientSingleStream) {
    std::string stored = data_.etag();
    std::string current;
    // Only an ETag that was read and differs means the file changed; a failed request keeps the files.
    if (data_.fetchETAGValueFromServer(&current) && current != stored) {
      data_.cleanupDownloadOutput();
      status.code = ERROR_BITS_SWAPPED_ON_SERVER;
      status.message = "Bits have changed on the server. All files should be downloaded again now";
      status.retryable = 0;
      status.action = DLE_ACTION_FILE_CHANGED;
    }
  }
  getGDELogger()->error(nullptr, "Fatal error has occurred. Error code is %d and error type is %d",
                        status.code, type);
  data_.progressState = DLE_PROGRESS_ERROR;
  data_.setLastErrorStatus(status);
  // The state is final before the client hears of it, so a resume from inside the event is refused.
  state_ = kFatal;
  finished_ = true;
  data_.notify(DLE_EVENT_ERROR, &status, sizeof status);
  return action;
}

void FileDownloadManager::detectHungConnections() {
  int64_t now = monotonicSeconds();
  uint32_t threads = pool_.threadCount();
  for (uint32_t i = 0; i < threads; ++i) {
    ThreadActivity& activity = data_.activity(static_cast<int32_t>(i));
    if (!activity.active) continue;
    int64_t last = activity.lastDataTime.load();
    // Idle time counts from the last data or, if no data has arrived yet, from the job's start:
    // started at 1000, no data, now 1150 gives 150 s.
    int64_t idle = now - (last ? last : activity.startTime.load());
    if (idle >= kHangIdleSeconds) {
      getGDELogger()->info(
          "Canceling the job for thread %u. The thread seems to be hanged since no activity for the "
          "last %ld seconds. time reported is %ld",
          i, static_cast<long>(idle), static_cast<long>(last));
      pool_.cancelJobOfThread(static_cast<int32_t>(i));
      // The count persists across checks, and any active thread that has received data and is not
      // idle resets it.
      ++deadConnections_;
    } else if (last != 0) {
      deadConnections_ = 0;
    }
  }
  // Too many cancellations with no live thread in between raise one job error, which a later round
  // handles like any other, then the count starts again.
  if (deadConnections_ > kDeadConnectionLimit) {
    getGDELogger()->info("dead connections count reached maximum limit of %d", kDeadConnectionLimit);
    data_.addJobError(
        DownloadError{kErrDeadConnections, 503,
                      "Dead connections maximum limit reached. Either the server is not responding or "
                      "the network bandwidth is too low. Try after some time.",
                      0, 0});
    deadConnections_ = 0;
  }
}

void FileDownloadManager::adjustThreadCount(ThreadProbe& probe) {
  uint32_t active = pool_.activeCount();
  ++probeRounds_;
  probe.advance();
  DLEProbeStatisticsData statistics = probe.statistics();
  data_.notify(DLE_EVENT_PROBE_STATISTICS, &statistics, sizeof statistics);
  auto pref = data_.preference();
  // Statistics are sent on every call, but a decision waits until probeRounds_ exceeds active / 4
  // + 4: with 8 active threads that means at least 7 rounds.
  if (!pref.adaptiveThreads || probeRounds_ <= active / 4 + 4) return;
  bool decided = false;
  int32_t result = probe.step(&decided);
  if (!decided) return;
  probeRounds_ = 0;
  if (result == ThreadProbe::kFewer) {
    if (active >= 2) {
      getGDELogger()->info("decrementing the thread count. now the active thread count is %u", active - 1);
      pool_.deactivateThread();
    } else {
      // With fewer than two active threads nothing can be removed, so the probe is set to kNop.
      probe.setState(ThreadProbe::kNop);
    }
  } else if (result == ThreadProbe::kMore) {
    if (active < pool_.threadCount()) {
      getGDELogger()->info("incrementing the thread. now the active thread count is %u", active + 1);
      pool_.activateNextThread();
    } else {
      // Every pool thread is already active, so the probe is set to kNop.
      probe.setState(ThreadProbe::kNop);
    }
  }
}

void FileDownloadManager::completeDownload() {
  if (initialised_) sendProgress();
  reportThreadStatus();
  // The metadata is deleted before the rename; a failure here is only logged.
  if (!data_.deleteMetaFile()) {
    getGDELogger()->warn(nullptr,
                         "[WARN]: Failed to delete the ptvd file. May be due to some unclosed handle.");
  }
  // finished_ is set before closeLocked so that the monitor loop ends after this call.
  finished_ = true;
  closeLocked();
  if (data_.renameDownloadedFile()) {
    std::string path = data_.targetPath();
    data_.notify(DLE_EVENT_COMPLETE, path.data(), static_cast<int32_t>(path.size()));
    data_.progressState = DLE_PROGRESS_COMPLETE;
    // kCompleted lets runThisThread start the download again.
    state_ = kCompleted;
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startClock_)
            .count();
    getGDELogger()->info("File download complete: %s size: %llu Bytes, Time Taken:%llu milliseconds ",
                         data_.preference().url.c_str(),
                         static_cast<unsigned long long>(data_.progressBytes.load()),
                         static_cast<unsigned long long>(elapsed));
    if (initialised_) sendProgress();
  } else {
    getGDELogger()->error(nullptr,
                          "An error has occurred while renaming the temporary named downloaded file.");
    data_.progressState = DLE_PROGRESS_RENAME_FAILED;
    DLEStatusStruct status = data_.lastError();
    // kRenameFailed blocks resume until the download is stopped.
    state_ = kRenameFailed;
    data_.notify(DLE_EVENT_ERROR, &status, sizeof status);
    if (initialised_) sendProgress();
  }
}

// A two-step pause: kRunning to kPauseRequested, pause the pool and serializer, then kPaused.
int32_t FileDownloadManager::pauseLocked() {
  if (!initialised_) return DLE_STATUS_NOT_INITIALISED;
  int32_t expected = kRunning;
  if (!state_.compare_exchange_strong(expected, kPauseRequested)) {
    getGDELogger()->info("DLE is not running. so, cannot pause it now");
    return DLE_STATUS_NOT_RUNNING;
  }
  pool_.pauseAll();
  if (serializer_) serializer_->pause();
  // The monitor may have ended the download meanwhile (fatal error, completion): that state stays, so a
  // later resume is refused instead of waiting on threads that are gone.
  expected = kPauseRequested;
  // A monitor that has already moved the state to kPaused still counts as a successful pause.
  if (!state_.compare_exchange_strong(expected, kPaused) && expected != kPaused) {
    getGDELogger()->info("DLE is not running. so, cannot pause it now");
    return DLE_STATUS_NOT_RUNNING;
  }
  data_.progressState = DLE_PROGRESS_PAUSED;
  data_.resetSingleStreamProgress();
  // Flushes the output so the bytes written so far are on disk while paused.
  data_.syncOutput();
  return DLE_STATUS_OK;
}

bool FileDownloadManager::pauseFromMonitor() {
  // This spins instead of blocking because stop() holds mutex_ while it joins this monitor thread,
  // and a blocking lock would deadlock the two.
  while (!mutex_.try_lock()) {
    if (stopping_ || state_ == kClosing || state_ == kIdle) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard<Mutex> lock(mutex_, std::adopt_lock);
  if (stopping_) return false;
  int32_t rc = pauseLocked();
  // An already paused download also counts as paused.
  return rc == DLE_STATUS_OK || state_ == kPaused;
}

int32_t FileDownloadManager::pause() {
  std::lock_guard<Mutex> lock(mutex_);
  return pauseLocked();
}

int32_t FileDownloadManager::resume() {
  if (!initialised_) return DLE_STATUS_NOT_INITIALISED;
  // The first checks are made without the lock so a resume that has nothing to do returns at once.
  int32_t current = state_;
  if (current == kFatal || current == kRenameFailed) {
    getGDELogger()->info("the download ended with an error; it must be stopped and started again");
    return DLE_STATUS_NOT_RUNNING;
  }
  if (current != kPauseRequested && current != kPaused) {
    getGDELogger()->info("dle is not paused. So, no need to resume");
    return DLE_STATUS_OK;
  }
  std::lock_guard<Mutex> lock(mutex_);
  // Again under the lock: a stop() since the first look has torn the download down, and marking it
  // running now would refuse every later init.
  current = state_;
  if (!initialised_ || (current != kPauseRequested && current != kPaused)) {
    getGDELogger()->info("dle is no longer paused. So, no need to resume");
    return initialised_ ? DLE_STATUS_OK : DLE_STATUS_NOT_INITIALISED;
  }
  std::string stored = data_.etag();
  if (!stored.empty()) {
    std::string fresh;
    // If the server cannot be asked, the download stays paused and the status is unknown.
    if (!data_.fetchETAGValueFromServer(&fresh)) return DLE_STATUS_UNKNOWN;
    if (fresh != stored) {
      getGDELogger()->info(
          "The new ETAG (%s) is different from the previous ETAG value (%s). So, the current download "
          "is invalid.",
          fresh.c_str(), stored.c_str());
      data_.setLastError(ERROR_BITS_SWAPPED_ON_SERVER,
                         "The file has changed on the server. Please close this workflow "
                         "and try again.",
                         0, 1, DLE_ACTION_FILE_CHANGED);
      // The download stays paused, with a file-changed error recorded for the client.
      return DLE_STATUS_FILE_CHANGED;
    }
  }
  // The state is kRunning before any thread is released, so the threads resume into a running
  // download.
  state_ = kRunning;
  data_.releaseHeldRetries();
  pool_.resumeActive();
  if (serializer_) serializer_->resume();
  data_.progressState = DLE_PROGRESS_RUNNING;
  // Wakes the monitor so it does not sleep out the rest of its round.
  data_.wakeMonitor();
  return DLE_STATUS_OK;
}

int32_t FileDownloadManager::closeLocked() {
  if (!initialised_) return DLE_STATUS_NOT_INITIALISED;
  // kClosing makes the monitor loop end; initialised_ stays true, so only stop() requires a new
  // init.
  state_ = kClosing;
  pool_.closeAll();
  if (serializer_) {
    serializer_->stop();
    getGDELogger()->info("waiting to terminate file serializer job");
    serializer_->close();
  }
  data_.syncOutput();
  data_.close();
  state_ = kIdle;
  data_.progressState = DLE_PROGRESS_IDLE;
  return DLE_STATUS_OK;
}

int32_t FileDownloadManager::stopLocked() {
  if (!initialised_) return DLE_STATUS_OK;
  // stopping_ makes a pauseFromMonitor that is waiting on mutex_ give up, so the join below can
  // finish.
  stopping_ = true;
  data_.wakeMonitor();
  joinMonitor();
  int32_t current = state_;
  // A download that already ended or is closing is not closed a second time here.
  if (current != kCompleted && current != kIdle && current != kClosing && current != kRenameFailed) {
    getGDELogger()->info("download is not complete and hence stopping the download now");
    closeLocked();
  }
  pool_.closeAll();
  if (serializer_) {
    serializer_->close();
    serializer_.reset();
  }
  data_.close();
  state_ = kIdle;
  data_.progressState = DLE_PROGRESS_IDLE;
  // After a stop, init must be called before the next run.
  initialised_ = false;
  stopping_ = false;
  return DLE_STATUS_OK;
}

int32_t FileDownloadManager::stop() {
  std::lock_guard<Mutex> lock(mutex_);
  return stopLocked();
}

int32_t FileDownloadManager::setPreference(const DLEPrefStruct& preference) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!initialised_) {
    data_.setLastError(ERROR_INVALID_CONFIGURATION, "download yet not initialized", 0, 1);
    return DLE_STATUS_NOT_INITIALISED;
  }
  // Preferences may change while idle, paused or ended, but not while running.
  if (state_ == kRunning) {
    data_.setLastError(ERROR_INVALID_CONFIGURATION,
                       "download is in running state. Should be paused before any preference can be set", 0,
                       1);
    return DLE_STATUS_RUNNING;
  }
  data_.mergePreference(preference);
  return DLE_STATUS_OK;
}

int32_t FileDownloadManager::getFileSize(uint64_t* size, uint8_t* segmented) {
  std::lock_guard<Mutex> lock(mutex_);
  if (!initialised_) return DLE_STATUS_NOT_INITIALISED;
  // Asks the server for the size, with retries, while holding mutex_.
  if (!data_.getRemoteFileSizeWithRetry()) return DLE_STATUS_UNKNOWN;
  if (size) *size = data_.remoteFileSize.load();
  // 0 means single-stream mode and 1 means segmented.
  if (segmented) *segmented = data_.preference().singleStreamMode ? 0 : 1;
  return DLE_STATUS_OK;
}

int32_t FileDownloadManager::getLastError(DLEStatusStruct* status) {
  // Reads the last error without taking mutex_.
  if (status) *status = data_.lastError();
  return DLE_STATUS_OK;
}

int32_t FileDownloadManager::addDLEIntercept(int32_t eventType, IDleIntercept* observer) {
  data_.addDLEIntercept(eventType, observer);
  return DLE_STATUS_OK;
}

}  // namespace gde
