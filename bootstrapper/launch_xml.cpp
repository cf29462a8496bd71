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

// Product info outranks the command line. Kind 1 when the product names a SAP code, an applet ID
// or an applet version; otherwise kind 0 with an inputXmlPath option, and 2 without one. Always
// returns true.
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
  // Either the SAP code, version and action list, or the applet ID and version. The locale is the
  // last child in both cases.
  if (product.isCustomized()) {
    document.addChildToNode("SAPCode", product.getSAPCode(), root);
    document.addChildToNode("productVersion", product.getProductVersion(), root);
    document.addChildToNode("actionList", product.getActionList(), root);
  } else {
    document.addChildToNode("appletID", product.getAppletID(), root);
    document.addChildToNode("appletVersion", product.getAppletVersion(), root);
  }
  document.addChildToNode("locale", product.getLocale(), root);

  // A path given in the session is used as it stands. Otherwise the GUID is appended directly to
  // the temporary folder path.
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
  // With no console user the write is not attempted and the call fails with the same warning.
  if (!document.getXMLString(text) || !owner ||
      !zov::platform::writeFileOwnedByUser(target, text, *owner, 0644, reason)) {
    logger_->warn(nullptr, "Could not write xml at path=\"%s\"", target.c_str());
    return false;
  }
  // `path` changes only on success.
  path = target;
  return true;
}

bool WorkflowManager::launchNXD() {
  SystemCheck systemCheck;
  ClientLaunchRequest request;
  request.clientSupported = systemCheck.isNxdcSupported();
  std::string executable;
  std::string clientFolder;
  bool found = false;
  if (request.clientSupported) {
    found = clientExecutablePath(executable);
  } else if (getPtvSupportFolder(executable)) {
    executable = managerExecutablePath(executable);
    found = true;
  }
  // The client's folder is also required when the older manager is launched, since it is used for
  // the installed-packages query below.
  if (!found || !getNxdSupportFolder(clientFolder)) {
    logger_->error(nullptr, "The machine's utilities folder cannot be found: the client is not launched");
    return false;
  }

  // A client that reports its installed packages opens its own UI; otherwise the manager's applet.
  std::string installedPackages;
  // The manager applet leads whenever the installed-packages query fails.
  request.managerApplet = !getInstalledPackagesInfoFromPIM(clientFolder, installedPackages, true);
  request.helperBridgeName = session_->helperBridgeName();
  request.workflowId = session_->workflowId();
  // A workflow ID from the session wins; otherwise the service helper supplies one.
  if (request.workflowId.empty()) ETSHelper::getInstance().getWorkflowID(request.workflowId, logger_.get());

  // Sets invocationKind before it is read on the next line; the result is always true and ignored.
  isCustomizedMode();
  std::string launchXml;
  // Only kind 1 writes a launch XML. A failed write launches the client without one.
  if (session_->invocationKind.load() == 1 && writeLaunchXml(launchXml)) request.launchXmlPath = launchXml;
  request.forwardedOptions = storedOptions(session_->commandLine, session_->arguments());
  int exitStatus = 0;
  // exitStatus is not read after the launch.
  return qubo::launchProcess(executable, buildClientArguments(request), true, exitStatus, true, logger_.get());
}
