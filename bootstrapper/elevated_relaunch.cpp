// This build has no elevated relaunch and no launcher yet: the relaunch reports that the root copy
// could not be started, and the launcher returns without launching. The engine road replaces this file.

#include "bootstrapper/elevated_relaunch.h"

#include "bootstrapper/zov_utils.h"
#include "foundation/logging/logger.h"

int launchElevated(int /*argc*/, const char* const* /*argv*/) {
  ZOVUtils::logger().info("Launching ZOV in elevated mode");
  ZOVUtils::logger().error(nullptr, "Elevated relaunch is not available");
  return 24;
}

bool launchNXDWithZOVAsNXDLauncher(int /*argc*/, const char* const* /*argv*/) {
  ZOVUtils::logger().info("Inside launchNXDWithZOVAsNXDLauncher");
  ZOVUtils::logger().error(nullptr, "Returing without laucnching either due to timeout or wait in event");
  return true;
}
