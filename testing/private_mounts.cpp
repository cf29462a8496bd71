#include "testing/private_mounts.h"

#include <sys/mount.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace zov::testing {

bool inPrivateChroot() {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional fields...] - type source options
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint;
    fields >> id >> parent >> device >> root >> mountPoint;
    if (mountPoint == "/") return false;  // not a chroot: "/" itself can be made private
    const size_t separator = line.find(" - ");
    if (line.substr(0, separator).find(" shared:") != std::string::npos) return false;
    any = true;
  }
  return any;
}

bool makeMountsPrivate(bool privateChroot) {
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
  return errno == EINVAL && privateChroot;
}

}  // namespace zov::testing
