#pragma once

#include <string>

namespace qubo {

class Logger;

// Disk images. On Linux an image is not mounted: "attaching" extracts its volume with the 7-Zip tool
// (setting `diskImageTool`, default "/usr/bin/7zz") into a new private folder (mode 0700) at the mount
// point, which must not exist yet. Links in the image that point outside that folder are removed and
// setuid/setgid bits dropped. "Detaching" removes the folder. The mount point's folder must be
// reached without a link that another user could have planted (see file_utils.h). The process keeps a table
// of its attachments (image path with links resolved -> mount point), which stands in for the system's list
// of attached images. Thread-safe.

// Attaches `imagePath` read-only at `mountPoint`. Success: `actualMountPoint` = `mountPoint`,
// `mountedHere` = true. When that fails (also because the image is already attached), logs
// "NOTE Failed to mount the package dmg. checking if already mounted..." and looks the image up in the
// table: found gives its mount point with `mountedHere` = false; not found logs
// "Error Failed to find the already mounted location ...." and gives false. A missing tool or a corrupt
// image is logged with the reason. True when `actualMountPoint` is not empty.
bool mountDMG(const std::string& imagePath, const std::string& mountPoint, std::string& actualMountPoint,
              bool& mountedHere, Logger* logger = nullptr);
// Form used by the package download manager; `flag` has no effect.
bool mountDMG(const std::string& imagePath, const std::string& mountPoint, std::string& actualMountPoint,
              bool flag, bool& mountedHere, Logger* logger);

// Detaches the image attached at `mountPoint`: removes the folder and its table entry. A mount point
// that is not attached, or a failed removal, logs "Error Failed to unmount" (ERROR) and gives false.
bool unmountDMG(const std::string& mountPoint, Logger* logger = nullptr);

}  // namespace qubo
