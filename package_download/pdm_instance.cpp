/*
 * Forwards each static client call to the PDMContext the handle owns, after checking that the
 * handle and its context both exist; a null handle or an empty handle gets -40
 * (PDM_RESULT_NOT_INITIALISED) from every call that returns a code. create and destroy own the
 * context's lifetime: create first destroys any context the handle holds, and destroy will not run
 * on the context's own manager thread.
 */
#include "package_download/pdm_instance.h"

#include <chrono>

#include "package_download/pdm_context.h"
#include "package_download/pdm_logger_holder.h"

namespace tavix::PackageDownloadManager {

// A handle that goes out of scope frees its operation the same way an explicit destroy does.
PDMInstance::~PDMInstance() { destroy(this); }

void PDMInstance::create(PDMInstance* instance) {
  if (instance == nullptr) return;
  // Any operation the handle already holds is destroyed first, so it is cancelled and joined
  // before its replacement exists.
  destroy(instance);
  instance->context = new PDMContext();
}

void PDMInstance::destroy(PDMInstance* instance) {
  if (instance == nullptr || instance->context == nullptr) return;
  // Inside the intercept, delete would make the context's destructor wait for the thread it is
  // running on, so the call is only logged and the handle keeps its context.
  if (instance->context->isManagerThread()) {
    pdmLog(kPdmError, "PackageDownloadManager", nullptr,
           "PDM instance cannot be destroyed from its own notification; destroy it after the callback");
    return;
  }
  delete instance->context;
  // With the pointer cleared, a second destroy does nothing and later calls answer -40.
  instance->context = nullptr;
}

int32_t PDMInstance::init(PDMInstance* instance, const PDMInitData& data) {
  if (instance == nullptr || instance->context == nullptr) return PDM_RESULT_NOT_INITIALISED;
  return instance->context->init(data);
}

int32_t PDMInstance::start(PDMInstance* instance) {
  if (instance == nullptr || instance->context == nullptr) return PDM_RESULT_NOT_INITIALISED;
  return instance->context->start();
}

int32_t PDMInstance::resume(PDMInstance* instance) {
  if (instance == nullptr || instance->context == nullptr) return PDM_RESULT_NOT_INITIALISED;
  return instance->context->resume();
}

int32_t PDMInstance::cancel(PDMInstance* instance) {
  if (instance == nullptr || instance->context == nullptr) return PDM_RESULT_NOT_INITIALISED;
  return instance->context->cancel();
}

int32_t PDMInstance::setDLEPrefs(PDMInstance* instance, const DLEPrefStruct& preferences) {
  if (instance == nullptr || instance->context == nullptr) return PDM_RESULT_NOT_INITIALISED;
  return instance->context->setDLEPrefs(preferences);
}

int32_t PDMInstance::getProgress(PDMInstance* instance, PDMProgress* progress) {
  if (instance == nullptr || instance->context == nullptr) return PDM_RESULT_NOT_INITIALISED;
  return instance->context->getProgress(progress);
}

int32_t PDMInstance::getStatus(PDMInstance* instance, PDMStatus* status) {
  if (instance == nullptr || instance->context == nullptr) return PDM_RESULT_NOT_INITIALISED;
  return instance->context->getStatus(status);
}

// The integer timeout becomes std::chrono::milliseconds; for example, 250 waits at most 250 ms
// while the run state stays the same.
int32_t PDMInstance::waitWhileRunState(PDMInstance* instance, int32_t runState, int32_t timeoutMs) {
  if (instance == nullptr || instance->context == nullptr) return PDM_RESULT_NOT_INITIALISED;
  return instance->context->waitWhileRunState(runState, std::chrono::milliseconds(timeoutMs));
}

}  // namespace tavix::PackageDownloadManager
