#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zov::platform {

// The running system's version on Linux is the kernel release that uname reports
// ("6.1.0-28-amd64" -> 6, 1, 0). Safe from any thread.

// Major, minor and bug-fix numbers at the start of a release text; a missing minor or bug-fix number
// is 0 and anything after the numbers is ignored. nullopt when the text does not start with a
// number or a number does not fit.
std::optional<std::array<int32_t, 3>> parseKernelRelease(std::string_view release);

// The release of the running kernel, parsed; nullopt when uname fails or the text does not parse.
std::optional<std::array<int32_t, 3>> runningKernelVersion();

}  // namespace zov::platform
