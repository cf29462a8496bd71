// The user instance's hand-over to its elevated copy and the launch of the desktop client as the user.
// This build launches no client yet: the forwarded arguments carry only what the root copy needs to
// leave the launch to the user instance, and every launch reports failure. The engine road replaces
// this file.

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/zov_utils.h"
#include "foundation/logging/logger.h"

bool ZOVUtils::buildLaunchArguments(int argc, const char* const* argv, std::vector<std::string>& arguments) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
  }
  arguments.emplace_back("--shouldLaunchNXD=false");
  return true;
}

bool ZOVUtils::launchNXD(int /*argc*/, const char* const* /*argv*/) {
  logger().error(nullptr, "Failed to launch NXD");
  return false;
}

bool ZOVUtils::getProductInfoPath(std::string& path) {
  return mainBundleResourcePath("productInfo", "xml", path);
}

void loadNxdLaunchAgent() {}

void openURL(const std::string& address) {
  ZOVUtils::logger().warn(nullptr, "Opening web pages is not available: %s", address.c_str());
}
