/*
 * Gives the running kernel's version, three numbers copied from runningKernelVersion, and the word
 * size, taken from uname's machine name.
 */
#include "foundation/strings/os_version.h"

#include <sys/utsname.h>

#include <cstring>

#include "platform/kernel_release_linux.h"

namespace qubo {

bool getOSVersion(int32_t (&version)[3]) {
  const auto kernel = zov::platform::runningKernelVersion();
  if (!kernel) return false;
  for (size_t i = 0; i < 3; ++i) version[i] = (*kernel)[i];
  return true;
}

bool getOSBitness(int& bits) {
  struct utsname names {};
  if (::uname(&names) != 0) return false;
  // Any machine name other than exactly "i386", even another 32-bit one, gives 64.
  bits = std::strcmp(names.machine, "i386") == 0 ? 32 : 64;
  return true;
}

}  // namespace qubo
