#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <deque>
#include <string>
#include <vector>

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

namespace {

std::vector<std::string> pathComponents(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (slash > start) parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return parts;
}

std::string joinComponents(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
  return path.empty() ? "." : path;
}

}  // namespace

bool linkTargetStaysBeneath(int rootFd, const std::string& linkFolder, const std::string& target,
                            const std::string& rootPath) {
  if (target.empty() || target.find('\0') != std::string::npos) return false;
  std::vector<std::string> at;  // where the walk is, from the root; never holds a link
  std::deque<std::string> pending;
  auto startFrom = [&pending](const std::string& path) {
    const std::vector<std::string> parts = pathComponents(path);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  // An absolute target counts only when it names a place below `rootPath`; it is walked from the root.
  auto absoluteRest = [&rootPath](const std::string& absolute, std::string& rest) {
    if (rootPath.empty() || absolute.compare(0, rootPath.size(), rootPath) != 0) return false;
    if (absolute.size() > rootPath.size() && absolute[rootPath.size()] != '/') return false;
    rest = absolute.substr(rootPath.size());
    return true;
  };
  std::string rest;
  if (target.front() == '/') {
    if (!absoluteRest(target, rest)) return false;
    startFrom(rest);
  } else {
    for (const std::string& part : pathComponents(linkFolder)) {
      if (part == "..") {
        if (at.empty()) return false;
        at.pop_back();
      } else if (part != ".") {
        at.push_back(part);
      }
    }
    startFrom(target);
  }
  // Followed as the kernel would: each ".." from where the walk really is, each link in the tree
  // replaced by its target. Where the tree ends (a name that does not exist yet), the rest is text.
  bool followLinks = true;
  for (int hops = 0; !pending.empty();) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    if (!followLinks) continue;
    struct stat info {};
    if (::fstatat(rootFd, joinComponents(at).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      followLinks = false;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) continue;
    if (++hops > 40) return true;  // a loop leads nowhere at all
    std::string next(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(rootFd, joinComponents(at).c_str(), next.data(), next.size());
    if (n <= 0 || static_cast<size_t>(n) >= next.size()) return false;
    next.resize(static_cast<size_t>(n));
    at.pop_back();
    if (next.front() == '/') {
      if (!absoluteRest(next, rest)) return false;
      at.clear();
      startFrom(rest);
    } else {
      startFrom(next);
    }
  }
  return true;
}

}  // namespace zov::platform
