#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "download_engine/dle_types.h"
#include "download_engine/download_preference.h"
#include "download_engine/mutex.h"
#include "download_engine/proxy_manager.h"

namespace gde {

// What all HTTP connections of one download share: the proxy settings, the last Set-Cookie value seen
// (kept, never logged), a way to read the current preference, and the entity the range requests must
// match (remote size and ETag, known after the size probe). Safe from any thread.
class HttpSession {
 public:
  using PreferenceSource = std::function<DownloadPreference()>;

  // Fails with -10 "Input preference is null" when there is no preference source.
  bool init(PreferenceSource preference, DLEStatusStruct* status);
  void release();

  DownloadPreference preference() const;
  std::shared_ptr<const ProxyManager> proxyManager() const;

  void setCookie(const std::string& value);
  std::string cookie() const;

  void setEntity(uint64_t remoteSize, const std::string& etag);
  uint64_t remoteSize() const;
  std::string etag() const;

 private:
  mutable Mutex mutex_;
  PreferenceSource preference_;                  // guarded by mutex_
  std::shared_ptr<const ProxyManager> proxies_;  // guarded by mutex_
  std::string cookie_;                           // guarded by mutex_
  uint64_t remoteSize_ = 0;                      // guarded by mutex_
  std::string etag_;                             // guarded by mutex_
};

}  // namespace gde
