/*
 * Library entry points and a thin facade over the engine. Every GDEFileDownloader method forwards
 * to the FileDownloadManager it owns and returns that result unchanged. initGDELib sets up the
 * engine logger and shared curl state before it makes the reference, and createFileDownloader
 * requires that reference. closeFileDownloader stops a download before deleting it, and
 * deinitGDELib tears the logger down.
 */
#include "download_engine/gde_file_downloader.h"

#include <new>

#include "download_engine/curl_share.h"
#include "download_engine/engine_constants.h"
#include "download_engine/engine_logger.h"
#include "download_engine/file_download_manager.h"

using gde::getGDELogger;

// The manager lives as long as the facade; the defaulted destructor frees it through manager_.
GDEFileDownloader::GDEFileDownloader() : manager_(new gde::FileDownloadManager()) {}

GDEFileDownloader::~GDEFileDownloader() = default;

int32_t GDEFileDownloader::init(const DLEInputStruct& input) { return manager_->init(input); }
int32_t GDEFileDownloader::start() { return manager_->runThisThread(); }
int32_t GDEFileDownloader::pause() { return manager_->pause(); }
int32_t GDEFileDownloader::resume() { return manager_->resume(); }
int32_t GDEFileDownloader::stop() { return manager_->stop(); }
int32_t GDEFileDownloader::setPreference(const DLEPrefStruct& preference) {
  return manager_->setPreference(preference);
}
int32_t GDEFileDownloader::getFileSize(uint64_t* size, uint8_t* segmented) {
  return manager_->getFileSize(size, segmented);
}
int32_t GDEFileDownloader::addDLEIntercept(int32_t eventType, IDleIntercept* observer) {
  return manager_->addDLEIntercept(eventType, observer);
}
int32_t GDEFileDownloader::getLastError(DLEStatusStruct* status) { return manager_->getLastError(status); }

int32_t initGDELib(GDELibRef** libRef) {
  // The logger and curl share are set up before the parameters are checked, so even a rejected
  // call leaves them ready.
  gde::initGDELogger();
  gde::engineCurlShare();
  getGDELogger()->info("*******************start of Download****************");
  getGDELogger()->info("GDE Version is %s", gde::kEngineVersion);
  if (!libRef) return DLE_STATUS_INVALID_PARAM;
  // An existing reference is kept untouched, not replaced.
  if (*libRef) {
    getGDELogger()->info("lib ref already initialized");
    return DLE_STATUS_ALREADY_DONE;
  }
  *libRef = new (std::nothrow) GDELibRef();
  // nothrow new yields null on allocation failure, which is reported as DLE_STATUS_FAILED.
  return *libRef ? DLE_STATUS_OK : DLE_STATUS_FAILED;
}

int32_t createFileDownloader(GDELibRef** libRef, GDEFileDownloader** downloader) {
  if (!libRef || !*libRef || !downloader) {
    getGDELogger()->error(nullptr, "createFileDownloader: invalid param");
    return DLE_STATUS_INVALID_PARAM;
  }
  // A non-null slot is never overwritten, so a second create cannot replace a live download.
  if (*downloader) return DLE_STATUS_ALREADY_DONE;
  *downloader = new (std::nothrow) GDEFileDownloader();
  if (!*downloader) {
    getGDELogger()->error(nullptr, "failed to create file downloader");
    return DLE_STATUS_FAILED;
  }
  return DLE_STATUS_OK;
}

int32_t closeFileDownloader(GDEFileDownloader** downloader) {
  if (!downloader || !*downloader) {
    getGDELogger()->error(nullptr, "closeFileDownloader: invalid param");
    return DLE_STATUS_INVALID_PARAM;
  }
  // stop runs before the delete so transfers end while the object still exists; its result is what
  // the caller gets.
  int32_t result = (*downloader)->stop();
  delete *downloader;
  *downloader = nullptr;
  return result;
}

int32_t deinitGDELib(GDELibRef** libRef) {
  getGDELogger()->info("*******************End****************\n\n");
  // The logger is destroyed before the slot is checked, so it goes away even when the call returns
  // DLE_STATUS_INVALID_PARAM.
  gde::destroyGDELogger();
  if (!libRef || !*libRef) return DLE_STATUS_INVALID_PARAM;
  delete *libRef;
  *libRef = nullptr;
  return DLE_STATUS_OK;
}
