#include "bootstrapper/pim_helper_interface.h"

#include "bootstrapper/zov_utils.h"
#include "foundation/logging/logger.h"

PIMHelperInterface* PIMHelperInterface::getInstance() {
  static PIMHelperInterface instance;
  return &instance;
}

bool PIMHelperInterface::bindFunctions(const std::string& libraryPath) {
  ZOVUtils::logger().error(nullptr, "Installer engine binding is not available: %s not loaded",
                           libraryPath.c_str());
  return false;
}

void PIMHelperInterface::reset() {}

bool getInstalledPackagesInfoFromPIM(const std::string& /*productFolder*/, std::string& /*text*/,
                                     bool /*merge*/) {
  return false;
}
