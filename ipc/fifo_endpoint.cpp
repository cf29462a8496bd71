#include "ipc/fifo_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace CommunicationBridge {

bool isValidChannelName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

int makeChannelFifo(const std::string& path, uid_t peer) {
  if (::mkfifo(path.c_str(), 0600) != 0) {
    if (errno != EEXIST) return errno;
    // Refused at once, so that a planted file at the write end does not pass for a peer that is late.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno;
    const bool ownerAccepted = info.st_uid == 0 || info.st_uid == peer;
    const bool tightenable = (info.st_mode & 077) == 0 || ::geteuid() == 0 || info.st_uid == ::geteuid();
    return S_ISFIFO(info.st_mode) && ownerAccepted && tightenable ? 0 : EPERM;
  }
  // /tmp is sticky: nobody but us can replace the entry between the two calls.
  if (peer != ::geteuid() && ::fchownat(AT_FDCWD, path.c_str(), peer, static_cast<gid_t>(-1),
                                        AT_SYMLINK_NOFOLLOW) != 0) {
    const int error = errno;
    ::unlink(path.c_str());
    return error;
  }
  return 0;
}

int openChannelFifo(const std::string& path, int flags, uid_t peer, int& error) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  struct stat info {};
  bool accepted = ::fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode) && (info.st_uid == 0 || info.st_uid == peer);
  if (accepted && (info.st_mode & 077) != 0) accepted = ::fchmod(fd, 0600) == 0;
  if (!accepted) {
    ::close(fd);
    error = EPERM;
    return -1;
  }
  error = 0;
  return fd;
}

}  // namespace CommunicationBridge
