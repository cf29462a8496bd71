/*
 * Builds the engine's libcurl share once per process, guarding each shared data kind with its own
 * mutex, whatever the access mode.
 */
#include "download_engine/curl_share.h"

#include <mutex>

namespace gde {

namespace {

std::mutex gShareLocks[CURL_LOCK_DATA_LAST];

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { gShareLocks[data].lock(); }
void unlockShare(CURL*, curl_lock_data data, void*) { gShareLocks[data].unlock(); }

}  // namespace

CURLSH* engineCurlShare() {
  // A function-local static is initialised once even under concurrent first calls, so
  // curl_global_init runs once.
  static CURLSH* share = [] {
    curl_global_init(CURL_GLOBAL_ALL);
    CURLSH* s = curl_share_init();
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lockShare);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlockShare);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return share;
}

}  // namespace gde
