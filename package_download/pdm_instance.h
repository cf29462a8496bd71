#pragma once

#include <cstdint>

#include "package_download/pdm_types.h"

namespace tavix::PackageDownloadManager {

class PDMContext;

// The client's handle of one package operation. Calling order: create, init, start, then poll
// getProgress/getStatus every 100 ms or so, or as soon as waitWhileRunState returns (and resume,
// setDLEPrefs or cancel as the run state asks), and destroy. Errors of the running operation are not returned
// by any call: they show as run state 2 (retryable, waits for resume or cancel) or 4 (failed) with the status
// record, and reach the intercept as a status notification.
//
// Threads: every operation may be called from any thread and waits while the manager thread runs a
// step. The intercept runs on the manager thread; there every operation but destroy may be called
// again (destroy is refused there: it would wait for its own thread). One handle is not to be
// copied; destroy (or the handle's destructor) frees the operation.
class PDMInstance {
 public:
  PDMInstance() = default;
  PDMInstance(const PDMInstance&) = delete;
  PDMInstance& operator=(const PDMInstance&) = delete;
  ~PDMInstance();

  // A new operation in run state 8, replacing (destroying) one the handle held.
  static void create(PDMInstance* instance);
  // Cancels, waits for the manager thread, frees the operation (a package operation's temporary
  // folder with it) and clears the handle; nothing when it is already clear.
  static void destroy(PDMInstance* instance);
  // 0, or -10 when the request is refused (the operation keeps its previous request).
  static int32_t init(PDMInstance* instance, const PDMInitData& data);
  // 0; -40 not initialised; 30 refused in the current run state; -1 workflow or thread not made.
  static int32_t start(PDMInstance* instance);
  // 0; -40 not initialised; -1 not paused.
  static int32_t resume(PDMInstance* instance);
  // 0 (also when complete, stopped or failed); -40 not initialised.
  static int32_t cancel(PDMInstance* instance);
  static int32_t setDLEPrefs(PDMInstance* instance, const DLEPrefStruct& preferences);
  static int32_t getProgress(PDMInstance* instance, PDMProgress* progress);
  static int32_t getStatus(PDMInstance* instance, PDMStatus* status);
  // Waits at most `timeoutMs` milliseconds while the run state is `runState`, so that a poll sees a
  // change (completion, error, pause, cancel) when it happens. Not from the intercept. 0; -40 not
  // initialised.
  static int32_t waitWhileRunState(PDMInstance* instance, int32_t runState, int32_t timeoutMs);

  // The operation behind the handle; null before create and after destroy.
  PDMContext* context = nullptr;
};

}  // namespace tavix::PackageDownloadManager
