/*
 * Holds the state shared by the downloaders of one download: the preference source, cookie, proxy
 * manager, remote size and ETag. Every accessor takes mutex_, so any thread may read or set these
 * values. init installs the source and resets the cookie and proxies; release drops the proxy
 * manager, after which proxyManager() returns null.
 */
#include "download_engine/http_session.h"

#include <mutex>

namespace gde {

bool HttpSession::init(PreferenceSource preference, DLEStatusStruct* status) {
  // A null source is refused before anything is locked or changed.
  if (!preference) {
    status->code = ERROR_INVALID_CONFIGURATION;
    status->retryable = 1;
    status->message = "Input preference is null";
    return false;
  }
  std::lock_guard<Mutex> lock(mutex_);
  preference_ = std::move(preference);
  cookie_.clear();
  proxies_ = std::make_shared<const ProxyManager>();
  return true;
}

void HttpSession::release() {
  std::lock_guard<Mutex> lock(mutex_);
  proxies_.reset();
}

DownloadPreference HttpSession::preference() const {
  // The source is copied under the lock and called after it is released, so mutex_ is not held
  // while the source runs; with no source yet, a default preference is returned.
  PreferenceSource source;
  {
    std::lock_guard<Mutex> lock(mutex_);
    source = preference_;
  }
  return source ? source() : DownloadPreference();
}

std::shared_ptr<const ProxyManager> HttpSession::proxyManager() const {
  std::lock_guard<Mutex> lock(mutex_);
  return proxies_;
}

void HttpSession::setCookie(const std::string& value) {
  std::lock_guard<Mutex> lock(mutex_);
  cookie_ = value;
}

std::string HttpSession::cookie() const {
  std::lock_guard<Mutex> lock(mutex_);
  return cookie_;
}

void HttpSession::setEntity(uint64_t remoteSize, const std::string& etag) {
  std::lock_guard<Mutex> lock(mutex_);
  // Size and ETag are stored together in one locked step; the ETag later goes out as If-Range on
  // range requests.
  remoteSize_ = remoteSize;
  etag_ = etag;
}

uint64_t HttpSession::remoteSize() const {
  std::lock_guard<Mutex> lock(mutex_);
  return remoteSize_;
}

std::string HttpSession::etag() const {
  std::lock_guard<Mutex> lock(mutex_);
  return etag_;
}

}  // namespace gde
