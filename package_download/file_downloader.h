#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "download_engine/dle_types.h"
#include "download_engine/gde_file_downloader.h"
#include "download_engine/idle_intercept.h"

namespace tavix::PackageDownloadManager {

class ValidatorBase;

enum FileDownloaderState : int32_t {
  FD_NONE = 0,  // no engine download
  FD_CREATED = 1,
  FD_INITIALISED = 2,  // observers registered, engine download initialised
  FD_READY = 3,        // size known (or single stream)
  FD_DOWNLOADING = 4,
  FD_PAUSED = 5,
  FD_RETRYABLE_ERROR = 7,
  FD_FATAL_ERROR = 8,
  FD_COMPLETE = 9,
};

// The package download manager's client of the download engine: one engine download at a time
// (manifest, validation file, asset), walked through the states above, with every segment checked
// by the operation's validator as the engine delivers it.
//
// Threads: the operations are called by one operation at a time (its manager thread or a client
// thread, always under that operation's lock). The engine calls onEvent on its own threads without
// that lock; what it writes (state, error fields, byte count) is atomic, and the validator it reads
// is set before the download starts and must outlive the downloader's engine download. A completed
// download stays complete: no late pause or resume overwrites state 9.
//
// All downloaders of the process share one engine library reference, counted under a named lock;
// each downloader holds at most one count, and the last one out de-initialises the engine.
class FileDownloader : public IDleIntercept {
 public:
  FileDownloader();
  FileDownloader(const FileDownloader&) = delete;
  FileDownloader& operator=(const FileDownloader&) = delete;
  ~FileDownloader() override;

  // Called on the engine's threads once a download completed or failed (the state changed without
  // a call of the owner); it must not block. Set before the first download.
  void setChangeListener(std::function<void()> listener) { changeListener_ = std::move(listener); }
  // Records what to download and takes the engine reference; false when the engine cannot be had.
  bool setup(const std::string& url, const std::string& folder, const std::string& fileName);
  void setPreferences(const DLEPrefStruct& preferences);
  // The validator for event 2; the pending segment size becomes its segment size. Returns the
  // previous validator, or null when it is unchanged.
  ValidatorBase* setValidator(ValidatorBase* validator);
  // Creates, initialises and sizes the engine download (states 0 -> 3); false records the error.
  bool step();
  bool startDownload();
  bool pause();
  bool resume();
  // Stops and closes the engine download; false when there was nothing to stop.
  bool stop();
  void setProxyCredentials(const std::string& user, const std::string& password);
  // 0 to 100; 0 while the size is unknown (single stream).
  float getProgressPercent() const;

  int32_t getState() const { return state_.load(); }
  bool isReady() const { return ready_.load(); }
  bool isRetryable() const { return retryable_.load(); }
  int32_t getErrorCode() const { return errorCode_.load(); }
  int32_t getExtendedErrorCode() const { return extendedErrorCode_.load(); }

  // Answer to the engine: -7 for a payload that is missing or too short, -5 for an invalid segment.
  int32_t onDLEEvent(int32_t eventType, const void* data, int32_t length);
  int32_t onEvent(int32_t eventType, const void* data, int32_t length) override;

 private:
  bool fetchError(int32_t engineResult);
  // Moves to `next` unless the download is already complete.
  void setStateUnlessComplete(int32_t next);
  void notifyChange();

  // Fields without a note are used under the owning operation's lock only.
  GDEFileDownloader* engine_ = nullptr;
  DLEInputStruct input_;
  std::atomic<uint64_t> totalSize_{0};
  std::atomic<uint64_t> downloaded_{0};  // written by engine threads
  std::atomic<bool> ready_{false};
  std::atomic<int32_t> state_{FD_NONE};  // written by engine threads too
  DLEPrefStruct pendingPreferences_;
  std::atomic<ValidatorBase*> validator_{nullptr};  // read by engine threads
  std::atomic<int32_t> errorCode_{0};               // written by engine threads too
  std::atomic<int32_t> extendedErrorCode_{0};       // written by engine threads too
  std::atomic<bool> retryable_{false};              // written by engine threads too
  bool holdsLibraryReference_ = false;              // changed under the library-reference lock
  bool observersRegistered_ = false;
  std::function<void()> changeListener_;  // set before the engine runs, then only read
};

}  // namespace tavix::PackageDownloadManager
