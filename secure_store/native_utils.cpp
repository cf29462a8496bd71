/*
 * Platform helpers for the store: finding the store user and its folders, making folders for that
 * user, and testing, deleting and resetting the mode of the store file. Each reports failure
 * through its return value, and most also through the store logger. User lookups go through the
 * console user. The file helpers work on the path itself, never on what a link there points to.
 */
#include "secure_store/native_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/files/trusted_folder.h"
#include "platform/unique_fd.h"
#include "secure_store/store_logger.h"

namespace zor {

std::optional<zov::platform::UserAccount> storeUser() { return zov::platform::consoleUser(); }

bool utilGetConsoleUserHomeFolder(std::string& path) {
  const auto user = zov::platform::consoleUser();
  if (!user || user->home.empty()) return false;
  path = user->home;
  return true;
}

bool utilGetUserAppDataFolder(std::string& path) {
  const auto user = storeUser();
  // A home that is not absolute is refused, so the result never depends on the working folder.
  if (!user || user->home.empty() || user->home[0] != '/') {
    Logger::instance().logWarn(
        "Native-Utils", "Failed in finding location information  in utilGetUserAppDataFolder error:%d", -1);
    return false;
  }
  // A trailing slash is not doubled: "/home/a" and "/home/a/" both give "/home/a/.local/share".
  path = user->home + (user->home.back() == '/' ? "" : "/") + ".local/share";
  return true;
}

bool utilIntToString(int value, std::string& out) {
  out = std::to_string(value);
  return true;
}

bool utilRemoveLastPathComponent(std::string& path) {
  std::string folder, name;
  // An empty path is false; otherwise splitPath's folder part replaces the path.
  if (path.empty()) return false;
  qubo::splitPath(path, &folder, &name);
  path = folder;
  return true;
}

bool utilCreateDirectoryRecursive(const std::string& path, const zov::platform::UserAccount& owner) {
  const qubo::NewFolderOwner newOwner{owner.uid, owner.gid, 0700};
  return static_cast<bool>(qubo::openTrustedFolder(path, &newOwner));
}

bool utilIsFileExistsAtPath(const std::string& path) {
  struct stat info {};
  // lstat, so a link counts as present even when its target is missing.
  return ::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool utilDeleteFileIfExitsAtPath(const std::string& path) {
  // Nothing or only a folder at the path counts as already deleted.
  if (!utilIsFileExistsAtPath(path)) return true;
  if (::unlink(path.c_str()) == 0) return true;
  Logger::instance().logFatal("Native-Utils", "Error in utilDeleteFileIfExitsAtPath %s. error %s",
                              path.c_str(), std::strerror(errno));
  return false;
}

int setFileAttributesToDefault(const std::string& path) {
  if (path.empty()) {
    Logger::instance().logInfo("ZOR", "Invalid arguments to setFileAttributesToDefault");
    return -1;
  }
  if (!utilIsFileExistsAtPath(path)) {
    Logger::instance().logInfo("ZOR", "File Path :%s does not exist", path.c_str());
    // A missing file counts as done.
    return 0;
  }
  // O_NOFOLLOW makes a link fail the open; O_NONBLOCK keeps the open from waiting on a FIFO placed
  // at the path.
  zov::platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  int error = 0;
  if (!fd) {
    error = errno;
  } else if (::fstat(fd.get(), &info) != 0) {
    error = errno;
  } else if (!S_ISREG(info.st_mode)) {
    error = EINVAL;
  } else if ((info.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    error = errno;
  }
  if (error == 0) return 0;
  Logger::instance().logInfo("ZOR", "Failed to set default attributes for File :%s error:%d ", path.c_str(),
                             error);
  return -1;
}

}  // namespace zor
