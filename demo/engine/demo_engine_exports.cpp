// The entry points of the demo installer engine, looked up by name by the installer core. Only these
// symbols are exported; everything else in the library is hidden.

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "bootstrapper/pim_api.h"
#include "demo/engine/engine_codes.h"
#include "demo/engine/install_status.h"
#include "demo/engine/install_workflow.h"
#include "demo/engine/installed_packages_ref.h"

#define PIM_EXPORT extern "C" __attribute__((visibility("default")))

// The library's information list, read by the core without loading the library.
__attribute__((used, section(".pim_info"))) static const char kPimInfo[] =
    "CFBundleIdentifier=com.tavix.pim\nCFBundleVersion=" ZOV_DEMO_ENGINE_VERSION "\n";

namespace {
constexpr int32_t kBadArgument = -1;
}  // namespace

PIM_EXPORT int32_t pim_startWorkflow(PIMWorkflowData* data, PIMWorkflowOutput* /*output*/) {
  if (data == nullptr || data->callback == nullptr || data->applicationsXml == nullptr) {
    zov::demo::setInstallStatus("the install request is incomplete");
    return zov::demo::kBadRequest;
  }
  // The file this library was mapped from: its path, or /proc/self/fd/N of the sealed copy the core
  // verified and loaded; either reads back the library's bytes.
  Dl_info self{};
  const char* enginePath =
      dladdr(reinterpret_cast<void*>(&pim_startWorkflow), &self) != 0 ? self.dli_fname : nullptr;
  return zov::demo::runInstallWorkflow(*data, enginePath, ZOV_DEMO_ENGINE_VERSION);
}

PIM_EXPORT int32_t pim_getInstallStatus(char** status) {
  if (status == nullptr) return kBadArgument;
  const std::string text = zov::demo::installStatus();
  if (!text.empty()) *status = strdup(text.c_str());
  return 0;
}

PIM_EXPORT int32_t pim_freeString(char** text) {
  if (text == nullptr) return kBadArgument;
  free(*text);
  *text = nullptr;
  return 0;
}

PIM_EXPORT int32_t pim_createLibraryRef(void** reference, const char* baseFolder) {
  if (reference == nullptr || baseFolder == nullptr) return kBadArgument;
  return zov::demo::InstalledPackagesRef::create(baseFolder, *reference);
}

#ifndef ZOV_DEMO_ENGINE_WITHOUT_INSTALLED_PACKAGES
PIM_EXPORT int32_t pim_getInstalledPackagesInfo(void* reference, char** xml) {
  if (reference == nullptr || xml == nullptr) return kBadArgument;
  return static_cast<zov::demo::InstalledPackagesRef*>(reference)->read(*xml);
}
#endif

PIM_EXPORT int32_t pim_freeLiraryRef(void** reference) {
  if (reference == nullptr) return kBadArgument;
  delete static_cast<zov::demo::InstalledPackagesRef*>(*reference);
  *reference = nullptr;
  return 0;
}
