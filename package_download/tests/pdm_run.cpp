/*
 * Runs one package operation from start to end for a test and records what it reported.
 * runOperation puts a RecordingIntercept into the init data, calls create, init and start, then
 * polls with waitForEnd until a terminal run state or the timeout. It then collects the status,
 * the operation record and the notified percents and statuses. An optional probe runs once, from
 * inside the first progress notification on the manager thread.
 */
#include "package_download/tests/pdm_run.h"

#include <thread>

#include "package_download/pdm_context.h"

namespace zov::testing {

using namespace tavix::PackageDownloadManager;

int32_t RecordingIntercept::notify(int32_t* messageType, void* data, uint32_t size) {
  // The hook is copied under the lock and called after the lock is released, so a hook may call
  // setHook, percents or statuses without locking mutex_ twice.
  std::function<void(int32_t)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The size checks keep a message of an unexpected size from being cast; such a message still
    // reaches the hook.
    if (*messageType == PDM_MSG_PROGRESS && size == sizeof(PDMProgress)) {
      percents_.push_back(static_cast<PDMProgress*>(data)->percent);
    } else if (*messageType == PDM_MSG_STATUS && size == sizeof(PDMStatus)) {
      statuses_.push_back(*static_cast<PDMStatus*>(data));
    }
    hook = hook_;
  }
  if (hook) hook(*messageType);
  return 0;
}

std::vector<int32_t> RecordingIntercept::percents() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return percents_;
}

std::vector<PDMStatus> RecordingIntercept::statuses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return statuses_;
}

void RecordingIntercept::setHook(std::function<void(int32_t)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
}

PDMProgress waitUntil(PDMInstance* instance, const std::function<bool(const PDMProgress&)>& done,
                      std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  PDMProgress progress;
  for (;;) {
    PDMInstance::getProgress(instance, &progress);
    // done is tested before the deadline, so a timed-out wait still returns the latest record, and
    // callers must check its run state themselves.
    if (done(progress) || std::chrono::steady_clock::now() > deadline) return progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PDMProgress waitForEnd(PDMInstance* instance, std::chrono::seconds timeout) {
  return waitUntil(
      instance,
      [](const PDMProgress& progress) {
        return (progress.runState & (PDM_PAUSED_BY_ERROR | PDM_FAILED | PDM_COMPLETE)) != 0;
      },
      timeout);
}

OperationResult runOperation(PDMInitData data, std::chrono::seconds timeout, OperationProbe probe) {
  OperationResult result;
  RecordingIntercept intercept;
  data.intercept = &intercept;
  PDMInstance instance;
  bool probed = false;  // touched on the manager thread only, read after it is joined
  if (probe) {
    result.probeFinding = "never probed";
    intercept.setHook([&](int32_t messageType) {
      if (messageType != PDM_MSG_PROGRESS || probed) return;
      probed = true;
      result.probeFinding = probe(instance);
    });
  }
  PDMInstance::create(&instance);
  result.initResult = PDMInstance::init(&instance, data);
  result.startResult = PDMInstance::start(&instance);
  result.progress = waitForEnd(&instance, timeout);
  PDMInstance::getStatus(&instance, &result.status);
  instance.context->getOperationRecord(&result.record);
  PDMInstance::destroy(&instance);
  // Drops the hook, which holds references to this call's locals, before the recorded values are
  // copied out.
  intercept.setHook({});
  result.notifiedPercents = intercept.percents();
  result.notifiedStatuses = intercept.statuses();
  return result;
}

bool neverFalls(const std::vector<int32_t>& values) {
  // Empty and one-value inputs return true; {10, 10, 20} passes, and {10, 5} fails at i = 1.
  for (size_t i = 1; i < values.size(); ++i) {
    if (values[i] < values[i - 1]) return false;
  }
  return true;
}

}  // namespace zov::testing
