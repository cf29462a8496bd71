#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "download_engine/dle_types.h"
#include "download_engine/download_error.h"

namespace gde {

// Decides what an error means for a running download: engine code, retryable flag and action
// (DLEAction: 0 pause and report, 1 retry silently, 2 fatal, 7 nothing). Connection errors, time-outs
// and intermittent HTTP failures (types 8, 9, 12, 13) are retried silently 12 times per type; the 13th
// pauses. A segment that fails validation is retried 10 times; the 11th failure is fatal.
// No lock of its own: the shared download state calls it under its job-error lock; the size and range
// probes use a local one on one thread.
class DownloadErrorPolicy {
 public:
  DownloadErrorPolicy();

  int32_t classifyError(const DownloadError& error);
  void getLastStatus(DLEStatusStruct* status) const { *status = status_; }
  const DLEStatusStruct& lastStatus() const { return status_; }
  void resetRetryCounts();
  void resetIntermittentErrors();
  static bool isUnrecoverableType(int32_t type);
  // Fills code, extended code, message and retryable from an engine file-system number (13/513 access,
  // 514 bad path, 10020 no room, 10030 or other: file handling); action 0.
  static void mapFileSystemError(int32_t number, DLEStatusStruct* status, const std::string& path);
  // The engine file-system number for a Linux errno: EACCES/EPERM/EROFS -> 13, ENOENT/ENOTDIR/ELOOP -> 514,
  // ENOSPC/EDQUOT -> 10020, ENAMETOOLONG -> 63 (path too long), anything else 10030.
  static int32_t fileSystemNumberForErrno(int err);
  // A copy that logs nothing, to learn what errors would lead to without counting them.
  DownloadErrorPolicy trialCopy() const;

 private:
  bool quiet_ = false;
  std::vector<int32_t> intermittentTypes_;
  DLEStatusStruct status_;
  std::map<int32_t, int32_t> retryCounts_;
  std::map<uint32_t, int32_t> validationRetryCounts_;
};

}  // namespace gde
