// The user instance's relaunch of the installer as root (through pkexec or sudo on Linux), and the
// launcher mode that waits for a finished self-update before it launches the client.

#include "bootstrapper/elevated_relaunch.h"

#include <string>
#include <vector>

#include "bootstrapper/application_facade.h"
#include "bootstrapper/launch/launcher_signal.h"
#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/zov_utils.h"
#include "foundation/logging/logger.h"
#include "platform/privilege_elevation.h"
#include "platform/special_folders_linux.h"

namespace {

constexpr int kStartFailed = 24;
// The original platform's statuses for a dismissed and a refused authorisation.
constexpr int kAuthorizationCancelled = -60006;
constexpr int kAuthorizationDenied = -60005;
constexpr const char* kRootCopySentinel = "Starting Installer...";

ZOVSessionProxy* facadeSession() {
  ApplicationFacade* facade = ApplicationFacade::getInstance();
  return facade != nullptr ? facade->getSessionProxy() : nullptr;
}

}  // namespace

int launchElevated(int argc, const char* const* argv) {
  qubo::Logger& logger = ZOVUtils::logger();
  logger.info("Launching ZOV in elevated mode");
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr || std::string(argv[i]).compare(0, 5, "-psn_") == 0) continue;
    arguments.emplace_back(argv[i]);
  }
  const std::string executable = zov::platform::launchablePath(zov::platform::runningExecutablePath());
  if (executable.empty()) {
    logger.error(nullptr, "The installer's own path cannot be handed to the elevated copy");
    return kStartFailed;
  }
  const zov::platform::ElevationHelper helper = zov::platform::chooseElevationHelper();
  const zov::platform::ElevatedRun run = zov::platform::runElevated(
      zov::platform::elevationCommand(helper, executable, arguments), kRootCopySentinel);
  if (!run.started) {
    logger.error(nullptr, "AuthorizationExecuteWithPrivileges failed with status: %d", run.spawnError);
    return kStartFailed;
  }
  if (!run.waited) {
    logger.debug("wait failed with error: %d", run.waitError);
    return kStartFailed;
  }
  // The helper's own statuses overlap the root copy's: only the copy's first line shows it ran.
  if (!run.sentinelSeen) {
    if (run.endSignal != 0) {
      // Killed before it could ask or start: no answer of the user's, so not a refusal.
      logger.error(nullptr, "The elevated copy ended by signal %d before it started", run.endSignal);
      return run.exitStatus;
    }
    logger.error(nullptr, "The elevation helper ended with status %d before the installer started",
                 run.exitStatus);
    if (helper == zov::platform::ElevationHelper::kPkexec &&
        run.exitStatus == zov::platform::kPkexecDismissed) {
      ETSHelper::getInstance().postAdminPrivilegesFailure(facadeSession());
      logger.error(nullptr, "Authorization cancelled by user");
      return kAuthorizationCancelled;
    }
    logger.error(nullptr, "Unable to copy authorization rights (%d)", kAuthorizationDenied);
    return kAuthorizationDenied;
  }
  ETSHelper::getInstance().postAdminPrivilegesSuccess(facadeSession());
  logger.debug("wait result: %d", run.exitStatus);
  return run.exitStatus;
}

bool launchNXDWithZOVAsNXDLauncher(int argc, const char* const* argv) {
  qubo::Logger& logger = ZOVUtils::logger();
  logger.info("Inside launchNXDWithZOVAsNXDLauncher");
  logger.info("Going to wait for the event from ZOV in auto update mode");
  if (waitForTheEventFromZOVToLaunchNXD() != 0) {
    logger.error(nullptr, "Returing without laucnching either due to timeout or wait in event");
    return true;
  }
  logger.info("Signal received from ZOV in auto update mode. Going to launch NXD");
  std::vector<std::string> arguments;
  ZOVUtils::buildLaunchArguments(argc, argv, arguments);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  ZOVUtils::launchNXD(static_cast<int>(pointers.size()), pointers.data());
  logger.info("Returning from the launch");
  return true;
}
