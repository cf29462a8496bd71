// The user instance's hand-over to its elevated copy, and the launch of the desktop client (or the older
// manager) as the user, with its launch agent (a systemd user unit on Linux).

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/launch/client_arguments.h"
#include "bootstrapper/product_info.h"
#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/system_check.h"
#include "bootstrapper/zov_utils.h"
#include "foundation/cmdline/command_line_parser.h"
#include "foundation/folders/path_utils.h"
#include "foundation/folders/special_folder_ids.h"
#include "foundation/logging/logger.h"
#include "foundation/process/process_utils.h"
#include "foundation/strings/uuid_string.h"
#include "platform/child_process.h"
#include "platform/console_user.h"
#include "platform/launch_agent.h"
#include "platform/settings.h"
#include "platform/unique_fd.h"

namespace {

// The options the user instance sets for its elevated copy. A copy of one of them given by the caller
// is dropped first: the command-line parser stops at a repeated key, so a duplicate would cost the
// root copy every option after it.
constexpr const char* kHandedOverKeys[] = {"shouldLaunchNXD", "ptvHelperPipeName", "workflowId",
                                           "nbmInputXmlPath"};

bool isHandedOverOption(const std::string& argument) {
  for (const char* key : kHandedOverKeys) {
    const std::string prefix = std::string("--") + key + "=";
    if (argument.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::string joined(std::string path, const std::string& component) {
  qubo::appendPathComponent(path, component);
  return path;
}

}  // namespace

bool ZOVUtils::buildLaunchArguments(int argc, const char* const* argv, std::vector<std::string>& arguments) {
  for (int i = 0; i < argc; ++i) {
    if (argv[i] == nullptr) continue;
    if (i > 0 && isHandedOverOption(argv[i])) continue;
    arguments.emplace_back(argv[i]);
  }
  arguments.emplace_back("--shouldLaunchNXD=false");
  std::string pipeName;
  qubo::createUUIDString(pipeName);
  arguments.push_back("--ptvHelperPipeName=" + pipeName);
  std::string workflowId;
  ETSHelper::getInstance().getWorkflowID(workflowId, &logger());
  arguments.push_back("--workflowId=" + workflowId);

  std::string productInfoPath;
  ProductInfo product;
  if (getProductInfoPath(productInfoPath) && product.init(productInfoPath, true) &&
      (!product.getSAPCode().empty() || !product.getAppletID().empty() ||
       !product.getAppletVersion().empty())) {
    std::string launchXml;
    std::string name;
    if (qubo::getSpecialFolderPath(qubo::kTempFolderId, launchXml) && qubo::createUUIDString(name)) {
      arguments.push_back("--nbmInputXmlPath=" + joined(launchXml, name));
    }
  }
  return true;
}

bool ZOVUtils::launchNXD(int argc, const char* const* argv) {
  SystemCheck systemCheck;
  ClientLaunchRequest request;
  request.clientSupported = systemCheck.isNxdcSupported();
  request.managerApplet = !request.clientSupported;
  std::string executable;
  bool found = false;
  if (request.clientSupported) {
    found = clientExecutablePath(executable);
  } else if (qubo::getSpecialFolderPath(qubo::kMachineManagerFolderId, executable)) {
    executable = managerExecutablePath(executable);
    found = true;
  }
  if (!found) {
    // Never a path relative to wherever this process happens to run.
    logger().error(nullptr, "Failed to launch NXD: its folder cannot be found");
    return false;
  }

  qubo::CommandLineParser parser;
  parser.parse(argc, argv);
  parser.getArgumentValue("ptvHelperPipeName", request.helperBridgeName);
  parser.getArgumentValue("workflowId", request.workflowId);
  parser.getArgumentValue("nbmInputXmlPath", request.launchXmlPath);
  std::vector<std::string> given;
  for (int i = 0; i < argc; ++i) given.emplace_back(argv[i] != nullptr ? argv[i] : "");
  request.forwardedOptions = storedOptions(parser, given);
  const std::vector<std::string> list = buildClientArguments(request);

  // The client runs as the user at the console: a root process (a launcher started as root) hands it
  // over to that user before it starts.
  int exitStatus = 0;
  bool launched = false;
  const auto user = zov::platform::consoleUser();
  if (::geteuid() == 0 && user && user->uid != 0) {
    launched = qubo::launchProcess(executable, list, true, exitStatus, true, *user, &logger());
  } else {
    launched = qubo::launchProcess(executable, list, true, exitStatus, true, &logger());
  }
  if (!launched) logger().error(nullptr, "Failed to launch NXD");
  return launched;
}

bool ZOVUtils::getProductInfoPath(std::string& path) {
  return mainBundleResourcePath("productInfo", "xml", path);
}

bool getLaunchAgentsFolder(std::string& path) {
  const auto folder = zov::platform::launchAgentsFolder();
  if (!folder) return false;
  path = *folder;
  return true;
}

void loadNxdLaunchAgent() {
  std::string unit;
  if (!getLaunchAgentsFolder(unit)) return;
  unit = joined(unit, zov::platform::kNxdLaunchAgentUnit);
  if (::access(unit.c_str(), F_OK) != 0) return;
  // The unit goes to the login user's own service manager: root names the user, a user runs its own.
  std::string machineUser;
  if (::geteuid() == 0) {
    const auto user = zov::platform::consoleUser();
    if (!user) return;
    if (user->uid != 0) machineUser = user->name;
  }
  zov::platform::ChildSpec spec;
  spec.argv = zov::platform::launchAgentCommand(zov::platform::kNxdLaunchAgentUnit, machineUser);
  spec.path = zov::platform::setting("systemctlPath", spec.argv.front());
  spec.argv.front() = spec.path;
  // As with the original platform's launch agent, its output and outcome are not looked at.
  zov::platform::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  spec.nullStdin = true;
  spec.stdoutFd = null.get();
  spec.stderrFd = null.get();
  int error = 0;
  const pid_t pid = zov::platform::spawnChild(spec, error);
  int status = 0;
  if (pid > 0) zov::platform::waitForChild(pid, status);
}

namespace {

bool isWebAddress(const std::string& address) {
  std::string scheme = address.substr(0, address.find(':'));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return (scheme == "http" || scheme == "https") && address.compare(scheme.size(), 3, "://") == 0;
}

}  // namespace

void openURL(const std::string& address) {
  if (!isWebAddress(address)) {
    ZOVUtils::logger().warn(nullptr, "Not opening %s: only http and https addresses are opened.", address.c_str());
    return;
  }
  // The browser runs as the user at the console, never as root; its outcome is not looked at.
  zov::platform::ChildSpec spec;
  spec.path = zov::platform::setting("xdgOpenPath", "/usr/bin/xdg-open");
  spec.argv = {spec.path, address};
  spec.nullStdin = true;
  if (::geteuid() == 0) {
    const auto user = zov::platform::consoleUser();
    if (!user) {
      ZOVUtils::logger().warn(nullptr, "Not opening %s: no console user to open it for.", address.c_str());
      return;
    }
    spec.runAs = *user;
  }
  int error = 0;
  if (!zov::platform::spawnDetached(spec, true, error)) {
    ZOVUtils::logger().warn(nullptr, "Could not open %s (error %d).", address.c_str(), error);
  }
}
