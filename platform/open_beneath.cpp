#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/unique_fd.h"

namespace zov::platform {
namespace {

std::atomic<bool> openat2Missing{false};

}  // namespace

// The same rule without openat2: refuse "..", absolute paths and links component by component.
int openBeneathByWalk(int dirFd, const char* pathText, int flags, mode_t mode) {
  const std::string path = pathText;
  if (!path.empty() && path.front() == '/') {
    errno = EXDEV;
    return -1;
  }
  UniqueFd current;
  int at = dirFd;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    bool last = slash == std::string::npos || path.find_first_not_of('/', slash) == std::string::npos;
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (last) {
      int fd = ::openat(at, part.empty() ? "." : part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
      struct stat info {};
      // O_PATH with O_NOFOLLOW opens a link itself; openat2 refuses it, and so does this.
      if (fd >= 0 && (flags & O_PATH) != 0 && ::fstat(fd, &info) == 0 && S_ISLNK(info.st_mode)) {
        ::close(fd);
        errno = ELOOP;
        return -1;
      }
      return fd;
    }
    if (!part.empty() && part != ".") {
      int next = ::openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) return -1;
      current.reset(next);
      at = next;
    }
    start = slash + 1;
  }
}

int openBeneath(int dirFd, const char* path, int flags, mode_t mode) {
  if (!openat2Missing.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
    how.mode = ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // EAGAIN means a rename raced with the lookup; a few retries, then the caller sees the error.
    for (int attempt = 0;; ++attempt) {
      long fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if ((errno == EINTR || errno == EAGAIN) && attempt < 64) continue;
      if (errno != ENOSYS) return -1;
      openat2Missing.store(true, std::memory_order_relaxed);
      break;
    }
  }
  return openBeneathByWalk(dirFd, path, flags, mode);
}

}  // namespace zov::platform
