#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zov::platform {

// The desktop client's launch agent on Linux: a systemd user unit that the client's installation puts
// in the machine-wide folder of user units. Loading it means `systemctl --user enable --now UNIT` in
// the user's own service manager, always run with an argument vector, never through a shell.

// The unit's file name (the maker's reverse-domain prefix and the client's name).
inline constexpr const char* kNxdLaunchAgentUnit = "com.tavix.nimbrel.service";

// The machine-wide folder of user units: `rootPrefix` + "/usr/lib/systemd/user" (not created);
// nullopt when the rootPrefix setting is not an absolute path without "..".
std::optional<std::string> launchAgentsFolder();

// The command that enables and starts `unit` for the user's service manager. Run by the user itself
// (`machineUser` empty): "systemctl --user enable --now UNIT"; run by root on behalf of a user:
// "systemctl --user --machine=USER@.host enable --now UNIT". Element 0 is the program's path.
std::vector<std::string> launchAgentCommand(const std::string& unit, const std::string& machineUser);

}  // namespace zov::platform
