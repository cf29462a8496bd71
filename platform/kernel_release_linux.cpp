/*
 * Parses the leading major, minor and bug-fix numbers of a kernel release text, and applies that
 * parse to the release that uname reports.
 */
#include "platform/kernel_release_linux.h"

#include <sys/utsname.h>

#include <charconv>

namespace zov::platform {

std::optional<std::array<int32_t, 3>> parseKernelRelease(std::string_view release) {
  std::array<int32_t, 3> numbers{0, 0, 0};
  const char* position = release.data();
  const char* const end = release.data() + release.size();
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      // A missing dot ends parsing and keeps zeros: "6.18-rc1" stops at '-' and gives 6, 18, 0.
      if (position == end || *position != '.') break;
      ++position;
    }
    const auto [next, error] = std::from_chars(position, end, numbers[i]);
    // The first number is required, so "linux-6.1" fails at once. An out-of-range number in any
    // position refuses the whole text.
    if (error == std::errc::result_out_of_range || (i == 0 && error != std::errc())) return std::nullopt;
    if (error != std::errc()) break;  // "6." : the missing number stays 0
    // from_chars accepts a leading '-' for int32_t, so "-6.1" parses as -6 and is refused here.
    if (numbers[i] < 0) return std::nullopt;
    position = next;
  }
  return numbers;
}

std::optional<std::array<int32_t, 3>> runningKernelVersion() {
  struct utsname names {};
  if (::uname(&names) != 0) return std::nullopt;
  return parseKernelRelease(names.release);
}

}  // namespace zov::platform
