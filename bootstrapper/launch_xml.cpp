// State 16 of the root copy: the launch kind, the launch XML that tells the client which product or
// applet to open, and the client's (or the older manager's) command line and launch.

#include <map>
#include <string>
#include <vector>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/launch/client_arguments.h"
#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/system_check.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"
#include "foundation/process/process_utils.h"
#include "foundation/xml/xml_parser.h"
#include "platform/console_user.h"
#include "platform/user_owned_file.h"

namespace {

constexpr const char* kClientExecutable = "/NXD/Nimbrel.app/Contents/MacOS/Nimbrel";
constexpr const char* kManagerExecutable = "/core/Portivo.app/Contents/MacOS/Pelvo";

}  // namespace

bool WorkflowManager::isCustomizedMode() {
  logger_->info("Checking whether ZOV lauched in Customized Mode");
  const ProductInfo& product = session_->productInfo;
  if (!product.getSAPCode().empty() || !product.getAppletID().empty() ||
      !product.getAppletVersion().empty()) {
    session_->invocationKind = 1;
    logger_->info("ZOV launched in Customized Mode as productinfo.xml contains SapCode");
  } else if (session_->commandLine.hasArgument("inputXmlPath")) {
    session_->invocationKind = 0;
    logger_->info("ZOV is run by custom URL handler to launch ptv");
  } else {
    session_->invocationKind = 2;
    logger_->info("ZOV Launched in Double Click Mode");
  }
  return true;
}

bool WorkflowManager::writeLaunchXml(std::string& path) {
  qubo::XMLParser document;
  if (!document.initWithXMLString("<product_info></product_info>")) {
    logger_->warn(nullptr, "Could not make root node with initWithString");
    return false;
  }
  qubo::TXNode root = nullptr;
  if (!document.getRootNode(root)) {
    logger_->warn(nullptr, "Not able to retrieve rootnode of uriInfoXml");
    return false;
  }
  const ProductInfo& product = session_->productInfo;
  if (product.isCustomized()) {
    document.addChildToNode("SAPCode", product.getSAPCode(), root);
    document.addChildToNode("productVersion", product.getProductVersion(), root);
    document.addChildToNode("actionList", product.getActionList(), root);
  } else {
    document.addChildToNode("appletID", product.getAppletID(), root);
    document.addChildToNode("appletVersion", product.getAppletVersion(), root);
  }
  document.addChildToNode("locale", product.getLocale(), root);

  std::string target = session_->nbmInputXmlPath();
  if (target.empty()) {
    std::string guid;
    if (!getTempFolderPath(target)) {
      logger_->fatal(nullptr, "Not able to get temp folder path on the system");
      return false;
    }
    if (!createGUIDString(guid)) {
      logger_->fatal(nullptr, "Not able to get guid for launch XML Name");
      return false;
    }
    target += guid;
  }
  // Root writes the file for the user who started the installer, and only where that user may have
  // it: in /tmp or in a folder of the user's own, as a fresh file renamed into place.
  std::string text;
  std::string reason;
  const auto owner = zov::platform::consoleUser();
  if (!document.getXMLString(text) || !owner ||
      !zov::platform::writeFileOwnedByUser(target, text, *owner, 0644, reason)) {
    logger_->warn(nullptr, "Could not write xml at path=\"%s\"", target.c_str());
    return false;
  }
  path = target;
  return true;
}

bool WorkflowManager::launchNXD() {
  SystemCheck systemCheck;
  const bool clientSupported = systemCheck.isNxdcSupported();
  std::string executable;
  std::string clientFolder;
  const bool found = clientSupported ? getNxdSupportFolder(executable) : getPtvSupportFolder(executable);
  if (!found || !getNxdSupportFolder(clientFolder)) {
    logger_->error(nullptr, "The machine's utilities folder cannot be found: the client is not launched");
    return false;
  }
  executable += clientSupported ? kClientExecutable : kManagerExecutable;

  std::vector<std::string> arguments;
  std::string installedPackages;
  if (getInstalledPackagesInfoFromPIM(clientFolder, installedPackages, true)) {
    session_->setInstalledPackagesXml(installedPackages);
  } else {
    arguments = {"--appletID=NBM_UI", "--workflow=NBM_workflow_launch"};
  }
  arguments.push_back("--appletVersion=1.0");
  arguments.push_back("--mode=ZOV");
  const std::string bridge = session_->helperBridgeName();
  if (!bridge.empty()) arguments.push_back("--helperBridgeName=" + bridge);
  std::string workflowId = session_->workflowId();
  if (workflowId.empty()) ETSHelper::getInstance().getWorkflowID(workflowId, logger_.get());
  arguments.push_back("--zovWorkflowID=" + workflowId);

  isCustomizedMode();
  std::string launchXml;
  if (session_->invocationKind.load() == 1 && writeLaunchXml(launchXml)) {
    if (clientSupported) replaceFirstArgument(arguments, kAppsPanelAppletArgument);
    arguments.push_back("--inputXmlPath=" + launchXml);
  }
  for (const auto& [key, value] : storedOptions(session_->commandLine, session_->arguments())) {
    if (clientSupported && key == "inputXmlPath") replaceFirstArgument(arguments, kAppsPanelAppletArgument);
    arguments.push_back("--" + key + "=" + value);
  }
  int exitStatus = 0;
  return qubo::launchProcess(executable, arguments, true, exitStatus, true, logger_.get());
}
