#pragma once

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace zov::platform {

// Loads a shared library from bytes held in memory: the bytes go into a memfd that is then sealed
// against writing, growing, shrinking and further sealing, and dlopen maps /proc/self/fd/N. Nobody,
// not even this process, can change the sealed bytes, so the mapped code is exactly `bytes`.
// Safe from any thread. `open` keeps one descriptor of each sealed copy it loads open for the rest of
// the process, so that a library loaded later is never mistaken for it (see the .cpp).
class SealedLibraryLoader {
 public:
  // The sealed memfd (close-on-exec) holding `bytes`; an invalid fd with the reason in `error` on
  // failure.
  static UniqueFd seal(std::string_view bytes, std::string* error = nullptr);
  // dlopen of the sealed memfd `fd`; null with dlerror()'s text in `error` on failure.
  static void* open(int fd, int dlopenFlags, std::string* error = nullptr);
};

}  // namespace zov::platform
