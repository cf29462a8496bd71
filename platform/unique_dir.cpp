/*
 * Lists a folder through a directory stream opened on a fresh descriptor, leaving the caller's
 * descriptor and its position alone, and returns the names sorted.
 */
#include "platform/unique_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zov::platform {

UniqueDir openListing(int dirFd) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return UniqueDir();
  UniqueDir dir(::fdopendir(listFd));
  if (!dir) {
    // fdopendir failed, so the descriptor is still ours to close; errno is kept across close for
    // the caller.
    const int saved = errno;
    ::close(listFd);
    errno = saved;
  }
  return dir;
}

bool listFolder(int dirFd, std::vector<std::string>& names) {
  UniqueDir dir = openListing(dirFd);
  if (!dir) return false;
  const size_t first = names.size();
  // readdir returns null both at the end and on error, so errno is cleared before each call to
  // tell the two apart.
  errno = 0;
  while (struct dirent* entry = ::readdir(dir.get())) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
    errno = 0;
  }
  if (errno != 0) return false;
  // Only the names appended by this call are sorted; earlier entries keep their order.
  std::sort(names.begin() + static_cast<std::ptrdiff_t>(first), names.end());
  return true;
}

}  // namespace zov::platform
