#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "bootstrapper/pim_api.h"

namespace zov::demo {

// The engine's side of the progress callback: one record, sent again and again with new values.
// An answer PIM_ANSWER_WAIT is never returned: the record is sent again every `waitPeriod` until the
// answer changes (the user or the desktop client is deciding). After a retry answer to a proxy
// authentication error (212) the credentials written into the record are copied at once.
//
// Used by the one thread that runs pim_startWorkflow; the callback runs on it too.
class ProgressChannel {
 public:
  ProgressChannel(PIMProgressCallback callback, std::string proxyUserName, std::string proxyPassword,
                  std::chrono::milliseconds waitPeriod = std::chrono::milliseconds(100));

  // Sends the record with these values; the answer (never PIM_ANSWER_WAIT).
  int32_t send(int32_t phase, float progress, int32_t errorCode = 0, bool recoverable = false);

  void setDownloadFigures(float percentBeforeCancel, float bytesPerSecond);
  const std::string& proxyUserName() const { return proxyUserName_; }
  const std::string& proxyPassword() const { return proxyPassword_; }

 private:
  PIMProgressCallback callback_;
  std::string proxyUserName_;
  std::string proxyPassword_;
  std::chrono::milliseconds waitPeriod_;
  PIMProgressInfo info_{};
};

}  // namespace zov::demo
