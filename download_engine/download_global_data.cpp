/*
 * Holds the state shared by everything working on one download: the preference, response headers,
 * observers, the pending job errors with their policy, the last error, the partial output file and
 * its resume meta file. initializeFileDownload prepares a run in order: probe the size or take
 * single-stream mode, validate the requested range, create the folder, decide between resume and a
 * fresh start, size the partial file, open it, then reset counters. Workers report errors through
 * addJobError and progress through addSegmentBytes. The monitor drains the errors through
 * processJobErrors and retriesOnHold. Separate mutexes guard the preference, the headers, the
 * observers, the job errors with the policy, the last error and the meta file; preference() always
 * returns a copy.
 */
#include "download_engine/download_global_data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "download_engine/download_job.h"
#include "download_engine/engine_logger.h"
#include "download_engine/file_serializer_job.h"
#include "download_engine/file_utils.h"
#include "download_engine/http_downloader.h"

namespace gde {

DownloadGlobalData::DownloadGlobalData() = default;

// Destroying the object releases the file handles and jobs through close.
DownloadGlobalData::~DownloadGlobalData() { close(); }

// The new preference is built in a local and copied in only once it parses, so bad input leaves
// the current preference untouched.
bool DownloadGlobalData::init(const DLEInputStruct& input) {
  DownloadPreference fresh;
  bool ok = fresh.initFromInput(input);
  if (!ok) {
    setLastError(ERROR_INVALID_CONFIGURATION,
                 "Input parameter structure contains invalid values as preference", 0, 1);
    getGDELogger()->error(nullptr, "failed to init the pref of GDE");
    return false;
  }
  {
    std::lock_guard<Mutex> lock(prefMutex_);
    preference_ = fresh;
  }
  DLEStatusStruct status;
  // The session gets a callback rather than a copy, so it reads the current preference under
  // prefMutex_ every time it asks.
  if (!session_.init([this] { return preference(); }, &status)) {
    setLastErrorStatus(status);
    getGDELogger()->error(nullptr, "failed to init the http session");
    return false;
  }
  // Set only after both steps succeed; initializeFileDownload refuses to run while this is false.
  initialised_ = true;
  return true;
}

DownloadPreference DownloadGlobalData::preference() {
  std::lock_guard<Mutex> lock(prefMutex_);
  return preference_;
}

void DownloadGlobalData::mergePreference(const DLEPrefStruct& incoming) {
  std::lock_guard<Mutex> lock(prefMutex_);
  preference_.merge(incoming);
}

void DownloadGlobalData::setThreadCount(uint32_t count) {
  std::lock_guard<Mutex> lock(prefMutex_);
  preference_.threadCount = count;
}

void DownloadGlobalData::setFreshStart() {
  std::lock_guard<Mutex> lock(prefMutex_);
  preference_.freshStart = 1;
}

std::string DownloadGlobalData::etag() {
  std::lock_guard<Mutex> lock(headerMutex_);
  auto it = responseHeaders_.find("ETag");
  return it == responseHeaders_.end() ? "" : it->second;
}

void DownloadGlobalData::setEtag(const std::string& etag) {
  std::lock_guard<Mutex> lock(headerMutex_);
  responseHeaders_["ETag"] = etag;
}

// Each path call takes its own snapshot of the preference, so folder and name always come from the
// same copy.
std::string DownloadGlobalData::partialPath() {
  auto pref = preference();
  return pref.targetFolder + pref.tempFileName;
}

std::string DownloadGlobalData::metaPath() { return partialPath() + kMetaSuffix; }

std::string DownloadGlobalData::targetPath() {
  auto pref = preference();
  return pref.targetFolder + pref.fileName;
}

bool DownloadGlobalData::addDLEIntercept(int32_t eventType, IDleIntercept* observer) {
  if (!observer) {
    setLastError(ERROR_INVALID_CONFIGURATION, "target object is null", 0, 1);
    getGDELogger()->error(nullptr, "DownloadGlobalData::addDLEIntercept : invalid param. intercept is null");
    return false;
  }
  std::lock_guard<Mutex> lock(observerMutex_);
  observers_[eventType].push_back(observer);
  return true;
}

// Returns 0 when nobody listens for the event; otherwise it returns the answer of the last
// observer called. The list is copied and the lock released before the calls, so an observer may
// register others without waiting on observerMutex_.
int32_t DownloadGlobalData::notify(int32_t eventType, const void* data, int32_t length) {
  std::vector<IDleIntercept*> observers;
  {
    std::lock_guard<Mutex> lock(observerMutex_);
    auto it = observers_.find(eventType);
    if (it == observers_.end()) return 0;
    observers = it->second;
  }
  int32_t answer = 0;
  for (IDleIntercept* observer : observers) {
    answer = observer->onEvent(eventType, data, length);
    // A stop-chain answer keeps the remaining observers from seeing the event.
    if (answer == DLE_ANSWER_STOP_CHAIN) break;
  }
  return answer;
}

bool DownloadGlobalData::createAndAddDownloadingJob(Segment* segment, uint32_t number, uint32_t received,
                                                    bool atFront) {
  if (!segment) {
    getGDELogger()->error(nullptr, "JobPoolContainer::createAndAddDownloadingJob : invalid param");
    return false;
  }
  // A job that fails to initialise is dropped here and never queued.
  auto job = std::make_unique<DownloadJob>(number);
  if (!job->initialize(this, segment, received)) return false;
  // atFront puts the job ahead of waiting ones in the downloading queue.
  bool queued =
      atFront ? enqueueJobAtFront(std::move(job), kDownloading) : enqueueJob(std::move(job), kDownloading);
  if (!queued)
    getGDELogger()->error(nullptr,
                          "DownloadGlobalData::createAndAddSerializationJob : failed to create a job");
  return queued;
}

bool DownloadGlobalData::createAndAddSerializationJob(Segment* segment, uint32_t number,
                                                      uint32_t bufferOffset, uint32_t length,
                                                      uint64_t filePosition, bool lastChunk) {
  if (!segment) {
    getGDELogger()->error(nullptr, "JobPoolContainer::createAndAddSerializationJob : invalid param");
    return false;
  }
  auto job = std::make_unique<FileSerializerJob>(number);
  if (!job->initialize(this, segment, filePosition, length, bufferOffset, lastChunk)) return false;
  // Counted before it is queued, so the segment's buffer outlives every chunk that reads it.
  segment->outstandingChunks.fetch_add(1);
  if (!enqueueJob(std::move(job), kSerialization)) {
    // Undoes the count taken above, since the job will never run to release it.
    segment->outstandingChunks.fetch_sub(1);
    getGDELogger()->error(nullptr,
                          "DownloadGlobalData::createAndAddSerializationJob : failed to create a job");
    return false;
  }
  return true;
}

void DownloadGlobalData::addJobError(const DownloadError& error) {
  std::lock_guard<Mutex> lock(jobErrorMutex_);
  // Errors are grouped by type, and each group keeps the order in which workers reported them.
  jobErrors_[error.type].push_back(error);
}

// Handles one type's group per call and returns its last action, or none when no errors wait. A
// progress mark clears the intermittent counts at the point where it sits among the errors.
int32_t DownloadGlobalData::processJobErrors(DLEStatusStruct* status, int32_t* type) {
  std::lock_guard<Mutex> lock(jobErrorMutex_);
  if (jobErrors_.empty()) return DLE_ACTION_NONE;
  auto it = jobErrors_.begin();
  *type = it->first;
  int32_t action = DLE_ACTION_NONE;
  for (const DownloadError& error : it->second) {
    if (error.reserved == kProgressMark) {
      policy_.resetIntermittentErrors();
      continue;
    }
    action = policy_.classifyError(error);
    *status = policy_.lastStatus();
    if (action == DLE_ACTION_PAUSE || action == DLE_ACTION_FATAL) {
      // Once paused or fatal, retriesOnHold answers true until releaseHeldRetries runs.
      holdRetries_ = true;
      break;
    }
  }
  // The whole group goes, including any errors after the one that stopped the loop.
  jobErrors_.erase(it);
  return action;
}

// Lets callers skip a retry that the waiting errors would overrule anyway. Example: the policy
// holds 11 for type 8 and two type-8 errors wait; on the trial the second reaches 13 and pauses,
// so this returns true while the real count stays at 11.
bool DownloadGlobalData::retriesOnHold() {
  if (holdRetries_) return true;
  std::lock_guard<Mutex> lock(jobErrorMutex_);
  // The monitor will judge the waiting errors in this order (lowest type first); a trial on a copy of
  // the policy tells whether one of them stops the download.
  DownloadErrorPolicy trial = policy_.trialCopy();
  for (const auto& [type, errors] : jobErrors_) {
    for (const DownloadError& error : errors) {
      if (error.reserved == kProgressMark) {
        trial.resetIntermittentErrors();
        continue;
      }
      int32_t action = trial.classifyError(error);
      if (action == DLE_ACTION_PAUSE || action == DLE_ACTION_FATAL) return true;
    }
  }
  return false;
}

void DownloadGlobalData::removeJobErrors(int32_t type) {
  std::lock_guard<Mutex> lock(jobErrorMutex_);
  jobErrors_.erase(type);
}

bool DownloadGlobalData::hasJobErrors() {
  std::lock_guard<Mutex> lock(jobErrorMutex_);
  return !jobErrors_.empty();
}

// policy_ is shared with processJobErrors, so classification happens under the same lock.
int32_t DownloadGlobalData::classifyError(const DownloadError& error, DLEStatusStruct* status) {
  std::lock_guard<Mutex> lock(jobErrorMutex_);
  int32_t action = policy_.classifyError(error);
  *status = policy_.lastStatus();
  return action;
}

// Replaces the whole last error, so fields not passed are not kept from before.
void DownloadGlobalData::setLastError(int32_t code, const std::string& message, int32_t extendedCode,
                                      uint32_t retryable, int32_t action) {
  std::lock_guard<Mutex> lock(lastErrorMutex_);
  lastError_ = DLEStatusStruct{code, extendedCode, message, retryable, action};
}

void DownloadGlobalData::setLastErrorStatus(const DLEStatusStruct& status) {
  std::lock_guard<Mutex> lock(lastErrorMutex_);
  lastError_ = status;
}

DLEStatusStruct DownloadGlobalData::lastError() {
  std::lock_guard<Mutex> lock(lastErrorMutex_);
  return lastError_;
}

// Used where the error is a raw errno, so it is first folded to an engine number.
void DownloadGlobalData::mapFileSystemErrorToLastError(int err, const std::string& path) {
  DLEStatusStruct status;
  DownloadErrorPolicy::mapFileSystemError(DownloadErrorPolicy::fileSystemNumberForErrno(err), &status, path);
  setLastErrorStatus(status);
}

// Uses a local policy, so probe errors never touch the download's own retry counts.
bool DownloadGlobalData::getRemoteFileSizeWithRetry() {
  DownloadErrorPolicy fresh;
  HttpDownloader http;
  DownloadError error;
  if (!http.init(&session_)) {
    http.getLastError(&error);
    fresh.classifyError(error);
    setLastErrorStatus(fresh.lastStatus());
    getGDELogger()->error(nullptr, "failed to init the http downloader to get file Size");
    return false;
  }
  auto started = std::chrono::steady_clock::now();
  uint64_t size = 0;
  for (int attempt = 1;; ++attempt) {
    if (http.getRemoteFileSize(&size)) break;
    http.getLastError(&error);
    int32_t action = fresh.classifyError(error);
    DLEStatusStruct status = fresh.lastStatus();
    auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    // Only a retry action may loop; pause, fatal or none are stored as they are and end the probe.
    if (action == DLE_ACTION_RETRY) {
      getGDELogger()->info(
          "some intermittent error while fetching remote file size. Retrying now. Error code is %d "
          "and error type is %d",
          error.code, error.type);
      // The loop ends on whichever limit comes first, attempts or elapsed time, and the status is
      // then turned from retry into pause.
      if (attempt < kProbeAttempts && elapsed < kProbeBudget) {
        std::this_thread::sleep_for(kProbeRetryDelay);
        continue;
      }
      status.action = DLE_ACTION_PAUSE;
      getGDELogger()->info(
          "Retry Count: %d reached for retriving file size and total time taken in seconds is %d", attempt,
          static_cast<int>(elapsed.count()));
    }
    setLastErrorStatus(status);
    getGDELogger()->error(nullptr, "failed to retrieve the server file Size");
    return false;
  }
  remoteFileSize = size;
  std::string etag;
  http.getHeaderValue("ETag", &etag);
  setEtag(etag);
  std::string text = "The value of ETAG for the file is " + etag;
  notify(DLE_EVENT_ETAG, text.data(), static_cast<int32_t>(text.size()));
  session_.setEntity(size, etag);
  // A zero size or a server without byte ranges forces single-stream mode; a zero size skips the
  // range probe.
  bool single = size == 0 || !http.probeByteRangeSupport(size, false);
  {
    std::lock_guard<Mutex> lock(prefMutex_);
    preference_.singleStreamMode = single ? 1 : 0;
  }
  return true;
}

// Decides the range to fetch from the preference and the probed size. Example: size 1000, start
// 200, length 0 gives length 800, and 200 + 800 fits in 1000, so it is accepted. Start 900 with
// length 200 reaches 1100 and is rejected.
bool DownloadGlobalData::validateFilePartPreference() {
  auto pref = preference();
  uint64_t a = pref.startAddress, l = pref.bytesToDownload, r = remoteFileSize.load();
  getGDELogger()->info(
      "Validating preference for startAddress=%llu and bytesToDownload=%llu for fileSize=%llu",
      static_cast<unsigned long long>(a), static_cast<unsigned long long>(l),
      static_cast<unsigned long long>(r));
  // Zero start and zero length mean the whole file.
  if (a == 0 && l == 0) {
    startAddress = 0;
    bytesToDownload = r;
    return true;
  }
  // Without range support only the whole file can be fetched, so any other part fails.
  if (pref.singleStreamMode) {
    if (a == 0 && l == r) {
      startAddress = 0;
      bytesToDownload = r;
      return true;
    }
    setLastError(ERROR_HTTP_BYTE_RANGE_NOT_SUPPORTED, "File part download is not supported by the server", 0,
                 1);
    return false;
  }
  // A zero length means up to the end of the file; a start at or past the end gives length 0,
  // which the next test rejects.
  if (l == 0) l = a >= r ? 0 : r - a;
  if (a < r && a + l <= r) {
    startAddress = a;
    bytesToDownload = l;
    return true;
  }
  setLastError(ERROR_INVALID_CONFIGURATION,
               "File Part to be downloaded doesn't falls in the range of File size", 0, 1);
  return false;
}

// Returns true only when the meta file opens, its header and keys read back, and every key matches
// the current download. On any mismatch the meta file is deleted and the caller starts afresh.
// While ptvdMutex_ is held, metaPath and etag take prefMutex_ and headerMutex_.
bool DownloadGlobalData::checkResume(const DownloadPreference& pref) {
  std::lock_guard<Mutex> lock(ptvdMutex_);
  std::string meta = metaPath();
  if (!ptvd_.open(meta)) {
    getGDELogger()->error(nullptr, "failed to init ptvd file in write mode.");
    int code = 0;
    // A meta file that cannot be opened is deleted, so the next attempt writes a new one.
    deleteFile(meta, &code);
    return false;
  }
  bool ok = true;
  std::map<std::string, std::string> keys;
  if (!ptvd_.validateHeader()) {
    getGDELogger()->info("ptvd file is not valid. And download should begin from beginning.");
    ok = false;
  } else if (!ptvd_.readMetaInfo(&keys)) {
    getGDELogger()->info("Failed to get the headers from the ptvd file.");
    ok = false;
  }
  if (ok) {
    auto value = [&keys](const char* key) {
      auto it = keys.find(key);
      return it == keys.end() ? std::string("\x01missing") : it->second;
    };
    if (value("ETAG") != etag() || value("SERVER_PATH") != pref.url) {
      getGDELogger()->info(
          "Either ETAG value or server URL is changed from the last download. Hence download will "
          "resume from start again");
      ok = false;
    } else if (value("FILE_SIZE") != formatDecimal(remoteFileSize)) {
      getGDELogger()->info("File size has changed. Restarting the download");
      ok = false;
    } else if (value("SEGMENT_SIZE") != formatDecimal(pref.segmentSize)) {
      getGDELogger()->info("segment size has changed. Restarting the download");
      ok = false;
    } else if (value("NO_Of_BYTES_TO_DOWNLOAD") != formatDecimal(bytesToDownload)) {
      getGDELogger()->info("NoOfBytesToDownload has changed. Restarting the download");
      ok = false;
    } else if (value("DOWNLOAD_START_ADDRESS") != formatDecimal(startAddress)) {
      getGDELogger()->info("start address of downloading has changed now. Restarting the download");
      ok = false;
    } else if (fileSize(partialPath()).value_or(UINT64_MAX) != bytesToDownload.load()) {
      getGDELogger()->info(
          "the partial file does not have the size of the download. Restarting the download");
      ok = false;
    }
  }
  if (!ok) {
    getGDELogger()->info("Headers are invalid in PTVD file. The download would resume from start now.");
    ptvd_.deleteMetaFile();
  }
  return ok;
}

// Truncates or creates the meta file and writes the keys that checkResume compares later. A failed
// header write is only logged, but a failed key write fails the call.
bool DownloadGlobalData::writeFreshMetaFile(const DownloadPreference& pref) {
  std::lock_guard<Mutex> lock(ptvdMutex_);
  std::string meta = metaPath();
  if (!ptvd_.createMetaFile(meta)) {
    getGDELogger()->error(nullptr, "failed to create a file (%s) on local disk.", meta.c_str());
    return false;
  }
  if (!ptvd_.writeHeader())
    getGDELogger()->error(nullptr, "Failed to write the meta information in the ptvd file");
  std::map<std::string, std::string> keys{
      {"DOWNLOAD_START_ADDRESS", formatDecimal(startAddress)},
      {"ETAG", etag()},
      {"FILE_SIZE", formatDecimal(remoteFileSize)},
      {"NO_Of_BYTES_TO_DOWNLOAD", formatDecimal(bytesToDownload)},
      {"SEGMENT_SIZE", formatDecimal(pref.segmentSize)},
      {"SERVER_PATH", pref.url},
  };
  // One slot per whole segment: 10 MiB with 4 MiB segments gives 2.
  if (!ptvd_.writePTVDMetaInfoString(keys, bytesToDownload / pref.segmentSize)) {
    getGDELogger()->error(nullptr, "Failed to write the ptvd headers in the file");
    return false;
  }
  return true;
}

bool DownloadGlobalData::initializeFileDownload() {
  if (!initialised_) {
    getGDELogger()->error(nullptr, "DownloadGlobalData::initializeFileDownload : not initialized");
    return false;
  }
  // Single stream skips the size probe; remote size 0 makes the range check accept only start 0
  // with length 0.
  if (preference().singleStream) {
    clientSingleStream = true;
    remoteFileSize = 0;
    setEtag("");
    session_.setEntity(0, "");
    std::lock_guard<Mutex> lock(prefMutex_);
    preference_.singleStreamMode = 1;
    getGDELogger()->info("Preference: Client has set the preference for single stream download");
  } else {
    clientSingleStream = false;
    if (!getRemoteFileSizeWithRetry()) return false;
  }
  if (!validateFilePartPreference()) return false;

  DownloadPreference pref = preference();
  std::string partial = partialPath();
  std::string meta = metaPath();
  outputFolderCreated = false;
  if (!pref.targetFolder.empty()) {
    // Made where missing, and checked where present: nothing is read or written through a planted link.
    bool existed = directoryExists(pref.targetFolder);
    int code = 0;
    if (!createDirectory(pref.targetFolder, &code)) {
      mapFileSystemErrorToLastError(code, pref.targetFolder);
      getGDELogger()->error(nullptr, "failed to create a dir - %s on local disk.", pref.targetFolder.c_str());
      return false;
    }
    outputFolderCreated = !existed;
  }
  // Resume is tried only with meta enabled, in multi-stream mode, and when both the meta file and
  // the partial file exist.
  bool fresh = true;
  if (pref.resumeMetadata && !pref.singleStreamMode && fileExists(meta) && fileExists(partial)) {
    fresh = !checkResume(pref);
  }
  if (fresh) {
    if (!fileExists(partial)) {
      int err = 0;
      if (!createFile(partial, &err)) {
        mapFileSystemErrorToLastError(err, partial);
        getGDELogger()->error(nullptr, "failed to create a file on local disk at %s.", partial.c_str());
        return false;
      }
      // Records whether this run made the partial file, as opposed to finding one already there.
      outputFileCreated = true;
    } else {
      outputFileCreated = false;
    }
    int code = 0;
    // The partial file is set to the full length before any data arrives, so segments can write at
    // their own offsets.
    if (!setFileSize(partial, bytesToDownload, &code)) {
      DLEStatusStruct status;
      DownloadErrorPolicy::mapFileSystemError(code, &status, partial);
      setLastErrorStatus(status);
      getGDELogger()->error(nullptr, "failed to extend the file size of %s upto %llu.", partial.c_str(),
                            static_cast<unsigned long long>(bytesToDownload.load()));
      return false;
    }
    if (pref.resumeMetadata && !pref.singleStreamMode) writeFreshMetaFile(pref);
  }
  {
    std::lock_guard<Mutex> lock(prefMutex_);
    preference_.freshStart = fresh ? 1 : 0;
  }
  // The handle is opened only after resume or fresh setup, so it sees the file at its final
  // length.
  if (!fileHandler_.open(partial)) {
    DownloadError error;
    fileHandler_.getLastError(&error);
    DLEStatusStruct status;
    classifyError(error, &status);
    setLastErrorStatus(status);
    getGDELogger()->error(nullptr, "failed to init the file handle for the output file");
    return false;
  }
  // The partial file is the engine's own while it runs.
  ::chmod(partial.c_str(), 0600);
  // Counters and held retries are reset last, so nothing from an earlier run carries into this
  // one.
  progressBytes = 0;
  progressState = DLE_PROGRESS_IDLE;
  {
    std::lock_guard<Mutex> lock(jobErrorMutex_);
    policy_.resetRetryCounts();
  }
  releaseHeldRetries();
  return true;
}

// Does nothing when no meta file is open, such as in single-stream mode.
void DownloadGlobalData::recordSegmentBytes(uint32_t index, uint32_t count) {
  std::lock_guard<Mutex> lock(ptvdMutex_);
  if (ptvd_.isOpen()) ptvd_.writeSegmentBytes(index, count);
}

bool DownloadGlobalData::readMetaSlot(uint32_t index, uint32_t* count) {
  std::lock_guard<Mutex> lock(ptvdMutex_);
  return ptvd_.readSegmentBytes(index, count);
}

bool DownloadGlobalData::resetMetaFile() {
  auto pref = preference();
  // With meta off or in single-stream mode there is nothing to reset, which counts as success.
  if (!pref.resumeMetadata || pref.singleStreamMode) return true;
  return writeFreshMetaFile(pref);
}

bool DownloadGlobalData::deleteMetaFile() {
  std::lock_guard<Mutex> lock(ptvdMutex_);
  // With no meta path on record, the file is deleted by its computed name instead.
  if (ptvd_.path().empty()) {
    int code = 0;
    return deleteFile(metaPath(), &code);
  }
  return ptvd_.deleteMetaFile();
}

void DownloadGlobalData::syncOutput() {
  // The data file is flushed outside ptvdMutex_; only the meta flush needs that lock.
  fileHandler_.sync();
  std::lock_guard<Mutex> lock(ptvdMutex_);
  if (ptvd_.isOpen()) ptvd_.sync();
}

void DownloadGlobalData::cleanupDownloadOutput() {
  auto pref = preference();
  getGDELogger()->info("cleaning the output file");
  int code = 0;
  std::string partial = partialPath();
  if (!deleteFile(partial, &code))
    getGDELogger()->error(nullptr, "failed to delete the output file - %s", partial.c_str());
  // A failure here is only a warning; the partial file is the part that matters.
  if (!deleteMetaFile()) getGDELogger()->warn(nullptr, "[WARN] failed to delete the ptvd file");
  // The folder goes only when the engine made it and nothing else lies in it.
  if (outputFolderCreated && !pref.targetFolder.empty() && ::rmdir(pref.targetFolder.c_str()) != 0 &&
      errno != ENOENT) {
    getGDELogger()->error(nullptr, "failed to clean up the created output directory - %s",
                          pref.targetFolder.c_str());
  }
}

// An empty name keeps the preferred file name. The file is made readable before the rename and
// made private again if the rename fails.
bool DownloadGlobalData::renameDownloadedFile(const std::string& name) {
  auto pref = preference();
  std::string target = pref.targetFolder + (name.empty() ? pref.fileName : name);
  std::string partial = pref.targetFolder + pref.tempFileName;
  // An existing target is never overwritten; the same pause status results if the rename itself
  // reports EEXIST.
  if (fileExists(target)) {
    setLastError(ERROR_RENAME_FAILED,
                 "Failed to rename the file as there is already another file with that name present", 0, 1,
                 DLE_ACTION_PAUSE);
    return false;
  }
  ::chmod(partial.c_str(), 0644);
  int code = 0;
  // The destination comes first in renameFile's arguments.
  if (!renameFile(target, partial, &code)) {
    if (code == EEXIST) {
      setLastError(ERROR_RENAME_FAILED,
                   "Failed to rename the file as there is already another file with that name present", 0, 1,
                   DLE_ACTION_PAUSE);
    } else {
      mapFileSystemErrorToLastError(code, target);
    }
    ::chmod(partial.c_str(), 0600);
    return false;
  }
  return true;
}

// Sends a fresh request each call, and returns whether the ETag header was present.
bool DownloadGlobalData::fetchETAGValueFromServer(std::string* etagOut) {
  HttpDownloader http;
  if (!http.init(&session_)) return false;
  if (!http.createAndSendRequest(preference().path)) return false;
  return http.getHeaderValue("ETag", etagOut);
}

void DownloadGlobalData::threadActivityBegin(int32_t thread) {
  ThreadActivity& a = activity(thread);
  // lastDataTime 0 marks a thread that has started but has not yet received data.
  a.startTime = monotonicSeconds();
  a.lastDataTime = 0;
  a.active = true;
}

void DownloadGlobalData::threadActivityData(int32_t thread) {
  activity(thread).lastDataTime = monotonicSeconds();
}

void DownloadGlobalData::threadActivityEnd(int32_t thread) {
  ThreadActivity& a = activity(thread);
  a.endTime = monotonicSeconds();
  a.active = false;
}

// Each thread's byte count always grows. The intermittent counts are touched only in multi-stream
// mode.
void DownloadGlobalData::addSegmentBytes(int32_t thread, uint64_t count) {
  activity(thread).bytesReceived += count;
  if (clientSingleStream) return;
  std::lock_guard<Mutex> lock(jobErrorMutex_);
  // Errors still waiting for the monitor happened before these bytes: the counters are cleared after
  // they are counted, in the order things happened, by a mark behind them.
  bool pending = false;
  for (int32_t type : {kErrTimeout, kErrIntermittentParse, kErrIntermittentHttp, kErrConnection}) {
    auto it = jobErrors_.find(type);
    if (it == jobErrors_.end() || it->second.empty()) continue;
    pending = true;
    // At most one mark trails a group, so repeated data before the monitor runs adds no further
    // marks.
    if (it->second.back().reserved != kProgressMark)
      it->second.push_back(DownloadError{type, 0, "", kProgressMark, 0});
  }
  // With no intermittent errors waiting, the counts are cleared at once.
  if (!pending) policy_.resetIntermittentErrors();
}

void DownloadGlobalData::resetSingleStreamProgress() {
  // A single stream starts again from byte 0, unless nothing is left to fetch.
  if (preference().singleStreamMode && pendingSegments.load() != 0) progressBytes = 0;
}

// Releases the output and meta handles first, then drains and frees the jobs. Always returns true,
// and the object must be initialised again before reuse.
bool DownloadGlobalData::close() {
  fileHandler_.close();
  {
    std::lock_guard<Mutex> lock(ptvdMutex_);
    ptvd_.close();
  }
  drain();
  pool_.freeAll();
  initialised_ = false;
  return true;
}

}  // namespace gde
