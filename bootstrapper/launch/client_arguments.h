#pragma once

#include <map>
#include <string>
#include <vector>

namespace qubo {
class CommandLineParser;
}

// Helpers of the client's command lines (the root copy's launch and the user instance's).

// The options `parser` stored from `arguments` (program path first), by key in ascending byte order:
// every "--key=value" argument whose key the parser holds with that value. An argument the parser
// skipped or refused (no "--", no "=", an empty key or value, a key after a repeated one) is not there.
std::map<std::string, std::string> storedOptions(const qubo::CommandLineParser& parser,
                                                 const std::vector<std::string>& arguments);

// Removes the first entry (when there is one) and puts `argument` in front.
void replaceFirstArgument(std::vector<std::string>& list, const std::string& argument);

// The client's launch target in the applet's workflow when the installer names a product.
inline constexpr const char* kAppsPanelAppletArgument = "--appletID=DuduRezad_IR";

// What the client's command line is made of; the root copy and the user instance fill it from
// their own sources (the session, or the arguments handed over).
struct ClientLaunchRequest {
  bool clientSupported = true;  // the desktop client, else the older application manager
  // The manager UI's applet and workflow lead the list (the manager, or a client that does not
  // report its installed packages).
  bool managerApplet = false;
  std::string helperBridgeName;  // left out when empty, as the two below
  std::string workflowId;
  std::string launchXmlPath;  // the launch XML naming the product or applet to open
  // Options of the installer's own command line, passed on as "--key=value" in this order.
  std::map<std::string, std::string> forwardedOptions;
};

// The client's arguments: the manager applet when asked, "--appletVersion=1.0", "--mode=ZOV", the
// bridge, the workflow and the launch XML, then the forwarded options. A launch XML (given, or
// forwarded as inputXmlPath) puts the client's applet target first in place of the first argument.
std::vector<std::string> buildClientArguments(const ClientLaunchRequest& request);

// The desktop client's executable: "<utilities>/Tavix Nimbrel/NXD/Nimbrel.app/Contents/MacOS/Nimbrel";
// false, `path` empty, when the utilities folder cannot be had.
bool clientExecutablePath(std::string& path);
// The older application manager's executable below its folder `managerFolder`.
std::string managerExecutablePath(const std::string& managerFolder);
