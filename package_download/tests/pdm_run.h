#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "package_download/i_pdm_intercept.h"
#include "package_download/pdm_instance.h"
#include "package_download/pdm_operation_record.h"
#include "package_download/pdm_types.h"

// Running package operations in tests: a recording client and a poll loop like the workflow's.
namespace zov::testing {

// Keeps copies of what the operation notifies. Thread-safe; an optional hook runs inside each call
// (on the manager thread, with the operation's lock held).
class RecordingIntercept : public tavix::PackageDownloadManager::IPdmIntercept {
 public:
  int32_t notify(int32_t* messageType, void* data, uint32_t size) override;

  std::vector<int32_t> percents() const;
  std::vector<tavix::PackageDownloadManager::PDMStatus> statuses() const;
  void setHook(std::function<void(int32_t messageType)> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<int32_t> percents_;                                   // guarded by mutex_
  std::vector<tavix::PackageDownloadManager::PDMStatus> statuses_;  // guarded by mutex_
  std::function<void(int32_t)> hook_;                               // guarded by mutex_
};

// Polls every 20 ms until the run state is 2, 4 or 32 (or `timeout` passes); returns the last record.
tavix::PackageDownloadManager::PDMProgress waitForEnd(
    tavix::PackageDownloadManager::PDMInstance* instance,
    std::chrono::seconds timeout = std::chrono::seconds(60));
// Polls until `done` holds for the progress record (or `timeout` passes); returns the last record.
tavix::PackageDownloadManager::PDMProgress waitUntil(
    tavix::PackageDownloadManager::PDMInstance* instance,
    const std::function<bool(const tavix::PackageDownloadManager::PDMProgress&)>& done,
    std::chrono::seconds timeout = std::chrono::seconds(60));

// The outcome of one whole operation.
struct OperationResult {
  int32_t initResult = 0;
  int32_t startResult = 0;
  tavix::PackageDownloadManager::PDMProgress progress;
  tavix::PackageDownloadManager::PDMStatus status{0, true, ""};
  tavix::PackageDownloadManager::PDMOperationRecord record;
  std::vector<int32_t> notifiedPercents;
  std::vector<tavix::PackageDownloadManager::PDMStatus> notifiedStatuses;
  std::string probeFinding;  // what the probe reported (empty: nothing wrong)
};

// Looks at a running operation from its first progress notification (on the manager thread);
// returns a finding, or empty when all is as expected.
using OperationProbe = std::function<std::string(tavix::PackageDownloadManager::PDMInstance&)>;

// create, init (with a RecordingIntercept of its own), start, waitForEnd, destroy.
OperationResult runOperation(tavix::PackageDownloadManager::PDMInitData data,
                             std::chrono::seconds timeout = std::chrono::seconds(60),
                             OperationProbe probe = {});

// True when every value is at least the one before it.
bool neverFalls(const std::vector<int32_t>& values);

}  // namespace zov::testing
