// The root instance's options, launch mode and first state.

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/files/file_utils.h"
#include "foundation/folders/path_utils.h"
#include "foundation/logging/logger.h"

// Gives the name used in the launch log line; any value outside the four known modes yields
// UNKNOWN.
const char* launchModeName(int32_t launchMode) {
  switch (launchMode) {
    case kLaunchModeLegacy:
      return "LEGACY";
    case kLaunchModeEsd:
      return "ESD";
    case kLaunchModeProductMedia:
      return "PRODUCT-MEDIA";
    case kLaunchModeSelfUpdate:
      return "SELF-UPDATE";
    default:
      return "UNKNOWN";
  }
}

namespace {

// True only when the path exists and fileExists reports a directory, so a plain file named
// packages or payloads counts as absent.
bool isDirectory(const std::string& path) {
  bool directory = false;
  return qubo::fileExists(path, directory) && directory;
}

}  // namespace

// Copies the parsed options into the session, picks the launch mode from the folders beside the
// installer, then sets the first state.
void WorkflowManager::readCommandLine() {
  ZOVSessionProxy& session = *session_;
  const qubo::CommandLineParser& options = session.commandLine;
  std::string value;

  bool updateMode = false;
  // Only the exact values silent and update act; update also makes the run silent, and any other
  // mode value changes nothing.
  if (options.getArgumentValue("mode", value)) {
    if (value == "silent") {
      session.silent = true;
    } else if (value == "update") {
      session.silent = true;
      updateMode = true;
    }
  }
  // Any value except exact lowercase false keeps the launch on, while autoUpdate needs exact
  // lowercase true.
  if (options.getArgumentValue("shouldLaunchNXD", value)) session.shouldLaunchNXD = value != "false";
  if (options.getArgumentValue("ignoreZOVLock", value) && value == "1") {
    session.ignoreZOVLock = true;
    logger_->trace("Argument ignoreZOVLock is passed with value 1");
  }
  if (options.getArgumentValue("ptvHelperPipeName", value)) session.setPtvHelperPipeName(value);
  if (options.getArgumentValue("workflowId", value)) session.setWorkflowId(value);
  if (options.getArgumentValue("nbmInputXmlPath", value)) session.setNbmInputXmlPath(value);
  if (options.getArgumentValue("autoUpdate", value)) session.autoUpdate = value == "true";

  // The folders beside the installer decide the launch mode (the update option wins). Without the
  // installer's folder nothing is decided or logged: the mode stays LEGACY.
  std::string folder = mainBundlePath();
  std::string payloads;
  std::string packages;
  // The folder must be non-empty before and after dirName, and dirName must succeed, or the mode
  // stays as it was and nothing is logged.
  if (!folder.empty() && qubo::dirName(folder) && !folder.empty()) {
    payloads = folder;
    packages = folder;
    if (qubo::appendPathComponent(payloads, "payloads") && qubo::appendPathComponent(packages, "packages")) {
      bool havePayloads = isDirectory(payloads);
      bool havePackages = isDirectory(packages);
      // Both folders give product media, packages alone gives ESD and records ApplicationInfo.xml
      // under packages, and payloads alone or neither stays legacy.
      if (updateMode) {
        session.launchMode = kLaunchModeSelfUpdate;
      } else if (havePackages && havePayloads) {
        session.launchMode = kLaunchModeProductMedia;
      } else if (havePackages) {
        session.launchMode = kLaunchModeEsd;
        std::string applicationsXml = packages;
        qubo::appendPathComponent(applicationsXml, "ApplicationInfo.xml");
        session.setApplicationsXmlPath(applicationsXml);
      } else {
        session.launchMode = kLaunchModeLegacy;
      }
      logger_->info("ZOV launched in %s mode", launchModeName(session.launchMode.load()));
    }
  }

  // Silent and update runs start at the system check, window runs at the init screen.
  setState(session.silent.load() ? kStateSystemCheck : kStateInitScreen);
}
