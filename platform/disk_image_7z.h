#pragma once

#include <string>
#include <vector>

namespace zov::platform {

// Stands in for attaching a disk image: extracts the image's volume with the 7-Zip command-line tool
// (`tool`, run with an argument vector: x -y -bso0 -bsp0 -o<destination> -- <image>) into
// `destination`, an existing empty folder that the caller made private. 7-Zip itself refuses names
// and links that lead outside the destination; afterwards the tree is walked again without following
// links, and every link that still leads outside, every device, FIFO or socket is removed (listed in
// `removed`) and setuid/setgid bits are cleared. False with a reason in `error` when the tool is
// missing or fails (a corrupt or unknown image), or when any part of the tree could not be checked or
// made safe (the walk holds one descriptor per folder level); the destination may then hold a partial
// or unchecked tree, which the caller must remove.
// Thread-safe.
bool extractDiskImage(const std::string& tool, const std::string& image, const std::string& destination,
                      std::string& error, std::vector<std::string>& removed);

}  // namespace zov::platform
