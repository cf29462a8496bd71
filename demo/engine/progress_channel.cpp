/*
 * Sends one reused PIMProgressInfo record through the callback, repeating the call every
 * waitPeriod_ while the answer is wait. It also keeps any proxy credentials the callee wrote into
 * the record.
 */
#include "demo/engine/progress_channel.h"

#include <thread>
#include <utility>

#include "demo/engine/engine_codes.h"

namespace zov::demo {

ProgressChannel::ProgressChannel(PIMProgressCallback callback, std::string proxyUserName,
                                 std::string proxyPassword, std::chrono::milliseconds waitPeriod)
    : callback_(callback),
      proxyUserName_(std::move(proxyUserName)),
      proxyPassword_(std::move(proxyPassword)),
      waitPeriod_(waitPeriod) {}

int32_t ProgressChannel::send(int32_t phase, float progress, int32_t errorCode, bool recoverable) {
  info_.progress = progress;
  info_.phase = phase;
  info_.errorCode = errorCode;
  info_.recoverable = recoverable ? 1 : 0;
  // Cleared before the call so that only credentials written during this send are seen.
  info_.proxyUserName = nullptr;
  info_.proxyPassword = nullptr;
  int32_t answer = callback_(&info_);
  while (answer == PIM_ANSWER_WAIT) {
    std::this_thread::sleep_for(waitPeriod_);
    answer = callback_(&info_);
  }
  if (answer == PIM_ANSWER_RETRY && errorCode == kProxyAuthenticationRequired &&
      info_.proxyUserName != nullptr) {
    // Taken only on a retry answer to 212 with a user name given; a null password becomes empty.
    proxyUserName_ = info_.proxyUserName;
    proxyPassword_ = info_.proxyPassword != nullptr ? info_.proxyPassword : "";
  }
  info_.proxyUserName = nullptr;
  info_.proxyPassword = nullptr;
  return answer;
}

void ProgressChannel::setDownloadFigures(float percentBeforeCancel, float bytesPerSecond) {
  // send leaves these two fields untouched, so they keep their values until the next call here.
  info_.percentBeforeCancel = percentBeforeCancel;
  info_.downloadRate = bytesPerSecond;
}

}  // namespace zov::demo
