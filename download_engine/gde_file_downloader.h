#pragma once

#include <cstdint>
#include <memory>

#include "download_engine/dle_types.h"
#include "download_engine/idle_intercept.h"

namespace gde {
class FileDownloadManager;
}

// The library reference: one per client process, shared by all its downloads; the engine only tests it
// for null.
struct GDELibRef {
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
};

class GDEFileDownloader;

// Library entry points. Called from the client's threads; initGDELib/deinitGDELib bracket every other
// use and are not called concurrently with each other.
//
// initGDELib: creates the engine logger (DLM.log) and a reference in *libRef; 30 when *libRef is set
//   already (kept), -3 when libRef is null, else 0.
int32_t initGDELib(GDELibRef** libRef);
// createFileDownloader: -3 when there is no reference, 30 when *downloader is set already, -1 when
//   allocation fails (*downloader null), else 0 with a new download in *downloader.
int32_t createFileDownloader(GDELibRef** libRef, GDEFileDownloader** downloader);
// closeFileDownloader: stops and destroys the download and clears the slot; -3 for a null download,
//   else stop's result (0).
int32_t closeFileDownloader(GDEFileDownloader** downloader);
// deinitGDELib: logs the end banner, destroys the engine logger, frees and clears the reference; -3 when
//   the slot is null or empty, else 0.
int32_t deinitGDELib(GDELibRef** libRef);

// One file download. Every call comes from the client's thread(s) and is serialised by the engine;
// observers are called as described in idle_intercept.h. Results (DLEStatus values and negative
// codes), in short:
//   init           0; 30 already initialised; -1 input rejected (last error -10 with the reason)
//   start          0; -4 not initialised; 30 already started; -1 start-up failed; -2 no segment plan
//   pause          0; -4 not initialised; 10 not running
//   resume         0 (also when not paused); -4; -2 ETag unreadable; -999 file changed on the server;
//                  10 after a terminal failure (fatal error, failed rename): stop and set up again
//   stop           0 always; the partial files stay so that a later init+start resumes
//   setPreference  0 merged; -4; 20 while running
//   getFileSize    0 with the remote size and 1 = segmented / 0 = single stream; -2 probe failed; -4
//   addDLEIntercept 0 always (a null observer is recorded as last error -10 "target object is null")
//   getLastError   0 always
class GDEFileDownloader {
 public:
  GDEFileDownloader();
  ~GDEFileDownloader();
  GDEFileDownloader(const GDEFileDownloader&) = delete;
  GDEFileDownloader& operator=(const GDEFileDownloader&) = delete;

  int32_t init(const DLEInputStruct& input);
  int32_t start();
  int32_t pause();
  int32_t resume();
  int32_t stop();
  int32_t setPreference(const DLEPrefStruct& preference);
  int32_t getFileSize(uint64_t* size, uint8_t* segmented);
  int32_t addDLEIntercept(int32_t eventType, IDleIntercept* observer);
  int32_t getLastError(DLEStatusStruct* status);

 private:
  std::unique_ptr<gde::FileDownloadManager> manager_;
  uint32_t word_ = 1;
};
