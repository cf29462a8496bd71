#pragma once

#include <string>

namespace qubo {

// The level a target ends at after `level` was set, given the marker files in `logsFolder` for a log
// named `fileName` (ZOV.log -> ZOV.trace, ZOV.debug): the first rule that applies wins.
//   <stem>.trace  -> 10
//   <stem>.debug  -> 20 when `level` is above 20, else `level`; the rvk markers are not consulted
//   rvk.trace     -> 10
//   rvk.debug     -> 20 when `level` is above 20
// Only regular files count (not folders, not symbolic links). An unreadable folder applies none.
int levelWithMarkers(const std::string& logsFolder, const std::string& fileName, int level);

// Whether pruning is switched off for the logs in `folder`: its rvk.trace starts with the text
// "txwadgkg" (the first nine bytes, read up to the first NUL byte, are exactly that text).
bool keepLogsMarkerSet(const std::string& folder);

}  // namespace qubo
