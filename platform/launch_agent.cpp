/*
 * Builds the folder of machine-wide systemd user units, placed under an optional rootPrefix
 * setting, and the systemctl argument vector that enables and starts a unit.
 */
#include "platform/launch_agent.h"

#include "platform/settings.h"

namespace zov::platform {

namespace {
constexpr const char* kSystemctl = "/usr/bin/systemctl";
constexpr const char* kUserUnitFolder = "/usr/lib/systemd/user";
}  // namespace

std::optional<std::string> launchAgentsFolder() {
  std::string prefix = setting("rootPrefix");
  if (!prefix.empty()) {
    // A prefix is refused when it is relative or has ".." as a whole component, either inside
    // ("/../") or at the end ("/.."). A name like "/a..b" passes.
    if (prefix.front() != '/' || prefix.find("/../") != std::string::npos ||
        (prefix.size() >= 3 && prefix.compare(prefix.size() - 3, 3, "/..") == 0)) {
      return std::nullopt;
    }
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  }
  // Trailing slashes were dropped, so "/tmp/scratch/" gives "/tmp/scratch/usr/lib/systemd/user"
  // and a prefix of "/" gives the plain folder.
  return prefix + kUserUnitFolder;
}

std::vector<std::string> launchAgentCommand(const std::string& unit, const std::string& machineUser) {
  std::vector<std::string> argv{kSystemctl, "--user"};
  // The --machine option sits before the verb, matching the two shapes the header gives.
  if (!machineUser.empty()) argv.push_back("--machine=" + machineUser + "@.host");
  argv.insert(argv.end(), {"enable", "--now", unit});
  return argv;
}

}  // namespace zov::platform
