/*
 * These functions build the client's command line. storedOptions keeps only those installer
 * arguments that the command-line parser took word for word, so they can be forwarded in key
 * order. buildClientArguments puts the manager applet pair, the fixed options, the bridge, the
 * workflow, the launch XML and the forwarded options in sequence, and replaceFirstArgument swaps
 * in the applet target each time a launch XML appears. The two path functions build the client's
 * and the manager's executables below their folders.
 */
#include "bootstrapper/launch/client_arguments.h"

#include "bootstrapper/bootstrapper_utils.h"
#include "foundation/cmdline/command_line_parser.h"
#include "foundation/folders/path_utils.h"

namespace {

std::string joined(std::string path, const std::string& component) {
  qubo::appendPathComponent(path, component);
  return path;
}

}  // namespace

std::map<std::string, std::string> storedOptions(const qubo::CommandLineParser& parser,
                                                 const std::vector<std::string>& arguments) {
  std::map<std::string, std::string> options;
  // The index starts at 1 to skip the program path.
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const size_t equals = argument.find('=');
    if (argument.compare(0, 2, "--") != 0 || equals == std::string::npos || equals < 2) continue;
    const std::string key = argument.substr(2, equals - 2);
    std::string stored;
    // An argument is kept only when the parser holds exactly the text after the first "=".
    // Example: "--b=2" with the parser holding "2" for "b" gives {"b","2"}. emplace keeps the
    // first entry for a key, so a repeat adds nothing.
    if (parser.getArgumentValue(key, stored) && stored == argument.substr(equals + 1))
      options.emplace(key, stored);
  }
  return options;
}

void replaceFirstArgument(std::vector<std::string>& list, const std::string& argument) {
  if (!list.empty()) list.erase(list.begin());
  // Example: {"--appletVersion=1.0","--mode=ZOV"} becomes {target,"--mode=ZOV"}. The replaced
  // entry is lost, whatever it was. An empty list just gets the target.
  list.insert(list.begin(), argument);
}

std::vector<std::string> buildClientArguments(const ClientLaunchRequest& request) {
  std::vector<std::string> arguments;
  if (request.managerApplet) arguments = {"--appletID=NBM_UI", "--workflow=NBM_workflow_launch"};
  arguments.push_back("--appletVersion=1.0");
  arguments.push_back("--mode=ZOV");
  if (!request.helperBridgeName.empty())
    arguments.push_back("--helperBridgeName=" + request.helperBridgeName);
  if (!request.workflowId.empty()) arguments.push_back("--zovWorkflowID=" + request.workflowId);
  if (!request.launchXmlPath.empty()) {
    // Each launch XML source replaces the first argument again. With both sources, the target
    // stays first and nothing else moves.
    if (request.clientSupported) replaceFirstArgument(arguments, kAppsPanelAppletArgument);
    arguments.push_back("--inputXmlPath=" + request.launchXmlPath);
  }
  // std::map yields its options in ascending key order. The replacement for a forwarded
  // inputXmlPath therefore happens after any option whose key sorts before it has been added.
  for (const auto& [key, value] : request.forwardedOptions) {
    if (request.clientSupported && key == "inputXmlPath")
      replaceFirstArgument(arguments, kAppsPanelAppletArgument);
    arguments.push_back("--" + key + "=" + value);
  }
  return arguments;
}

bool clientExecutablePath(std::string& path) {
  if (!getNxdSupportFolder(path)) return false;
  path = joined(joined(path, "NXD"), "Nimbrel.app/Contents/MacOS/Nimbrel");
  return true;
}

std::string managerExecutablePath(const std::string& managerFolder) {
  return joined(joined(managerFolder, "core"), "Portivo.app/Contents/MacOS/Pelvo");
}
