#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zov::testing {

// One launch of the demo client, as it recorded it (see demo/client): a line of tab-separated fields
// (time in ms, uid, effective uid, then the arguments), with tabs, line ends and backslashes escaped.
struct LaunchRecord {
  int64_t timeMs = 0;
  uid_t uid = 0;
  uid_t euid = 0;
  std::vector<std::string> arguments;
};

// The records of the file at `path`, in order (none when it is missing); lines of fewer than three
// fields are skipped.
std::vector<LaunchRecord> readLaunchRecords(const std::string& path);

}  // namespace zov::testing
