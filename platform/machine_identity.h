#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zov::platform {

// The two machine facts the secure store binds its keys to. Root and the console user's own
// processes must read the same values, so only world-readable sources are used:
//   serial number: the first 23 characters of /etc/machine-id (fall-back /var/lib/dbus/machine-id),
//                  white space trimmed; the DMI serial is root-only and is not used;
//   MAC address:   among <sys>/class/net/* with a `device` link (a physical device), `type` 1 (Ethernet)
//                  and `addr_assign_type` 0 (permanent), the one with the lowest `ifindex`.
// `root` is the file-system root these paths are taken under ("" or "/" for the real one; tests give a
// fake tree). Stateless; any thread.
std::optional<std::array<uint8_t, 6>> primaryMacAddress(const std::string& root = "");
std::optional<std::string> platformSerialNumber(const std::string& root = "");

}  // namespace zov::platform
