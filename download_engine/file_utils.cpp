/*
 * POSIX file helpers for the engine. Calls that create, remove or rename first open the parent
 * folder with qubo::openParentFolder, then act on the final name with the *at system calls
 * relative to that folder descriptor. Each reports success as a bool and leaves 0 or an
 * errno-style number in its out-parameter. The space check combines the effective user's disk
 * quota with the free blocks statvfs reports; the quota is read with quotactl on the block device
 * found in /proc/self/mountinfo. fileErrorNumberForPath uses that check to turn a failed errno
 * into an engine number.
 */
#include "download_engine/file_utils.h"

#include <fcntl.h>
#include <linux/quota.h>
#include <stdio.h>
#include <sys/quota.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "download_engine/download_error.h"
#include "download_engine/engine_logger.h"
#include "foundation/files/trusted_folder.h"
#include "platform/unique_fd.h"

namespace gde {

using zov::platform::UniqueFd;

bool createFile(const std::string& path, int* err) {
  std::string name;
  const UniqueFd folder = qubo::openParentFolder(path, &name);
  // An existing entry at the name is removed first so that O_EXCL can create it. A missing entry
  // is fine; any other failure is noted in *err, but the open below decides the result.
  if (folder && ::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    *err = errno;
  }
  // O_EXCL together with O_NOFOLLOW refuses a name that reappeared or is a link, so a successful
  // open always yields a newly created file.
  UniqueFd fd(folder ? ::openat(folder.get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                     : -1);
  if (!fd) {
    *err = errno;
    getGDELogger()->error(nullptr, "Error creating local file. Error code: %d - message: %s", *err,
                          std::strerror(*err));
    return false;
  }
  *err = 0;
  return true;
}

bool setFileSize(const std::string& path, uint64_t size, int* code) {
  UniqueFd fd = qubo::openTrustedFile(path, O_WRONLY);
  // ftruncate shortens the file, or extends it with zero bytes, to exactly size.
  if (fd && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0) {
    *code = 0;
    return true;
  }
  // errno is saved at once because the mapping and deleteFile below make more system calls.
  int err = errno;
  *code = fileErrorNumberForPath(path, size, err);
  // The descriptor is closed before the file is deleted. The delete's own result is ignored, so
  // the caller sees the truncate error.
  fd.reset();
  int ignored = 0;
  deleteFile(path, &ignored);
  return false;
}

bool deleteFile(const std::string& path, int* code) {
  if (path.empty()) {
    getGDELogger()->warn(nullptr, "deleteFile : invalid filePath to delete");
    *code = -80;
    return false;
  }
  getGDELogger()->trace("deleteFile : going to delete filePath - %s", path.c_str());
  std::string name;
  const UniqueFd folder = qubo::openParentFolder(path, &name);
  // unlinkat does not follow a link at the name, so a link is removed rather than its target.
  if (folder && ::unlinkat(folder.get(), name.c_str(), 0) == 0) {
    *code = 0;
    return true;
  }
  if (errno == ENOENT) {
    getGDELogger()->trace("File does not exist!");
    *code = 0;
    return true;
  }
  *code = errno;
  getGDELogger()->error(nullptr, "Failed to delete file at path:%s error:%s", path.c_str(),
                        std::strerror(*code));
  return false;
}

bool renameFile(const std::string& destination, const std::string& source, int* code) {
  if (destination.empty() || source.empty()) {
    getGDELogger()->warn(nullptr, "invalid params for renameFile");
    *code = EINVAL;
    return false;
  }
  std::string sourceName;
  std::string destinationName;
  const UniqueFd sourceFolder = qubo::openParentFolder(source, &sourceName);
  // The destination folder is opened only when the source folder was, and the rename is tried only
  // when both are open.
  const UniqueFd destinationFolder =
      sourceFolder ? qubo::openParentFolder(destination, &destinationName) : UniqueFd();
  int rc = -1;
  if (destinationFolder) {
    // RENAME_NOREPLACE makes the call fail with EEXIST rather than replace an existing
    // destination.
    rc = ::renameat2(sourceFolder.get(), sourceName.c_str(), destinationFolder.get(), destinationName.c_str(),
                     RENAME_NOREPLACE);
  }
  if (rc != 0 && destinationFolder && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without RENAME_NOREPLACE: link refuses an existing destination just as well.
    rc =
        ::linkat(sourceFolder.get(), sourceName.c_str(), destinationFolder.get(), destinationName.c_str(), 0);
    // Once the link is made, the source name is unlinked so the file is left under the destination
    // only.
    if (rc == 0) ::unlinkat(sourceFolder.get(), sourceName.c_str(), 0);
  }
  if (rc == 0) {
    *code = 0;
    return true;
  }
  *code = errno;
  getGDELogger()->error(nullptr,
                        "Failed to rename the file from %s to %s. Error is %d and error domain is %s",
                        source.c_str(), destination.c_str(), *code, "POSIX");
  return false;
}

bool createDirectory(const std::string& path, int* code) {
  // Missing folders are made on the way; a link that someone else could have planted (as in /tmp) is
  // never followed, so an elevated download cannot be steered into another folder.
  const qubo::NewFolderOwner owner{::geteuid(), ::getegid(), 0755};
  // Folders created on the way get the effective user and group and mode 0755; errno is read
  // directly after a failure.
  if (!qubo::openTrustedFolder(path, &owner)) {
    *code = errno;
    getGDELogger()->error(nullptr, "Unable to create directory %s. Error is %d and error domain is %s. %s",
                          path.c_str(), *code, "POSIX", std::strerror(*code));
    return false;
  }
  *code = 0;
  return true;
}

bool removeItem(const std::string& path, int* code) {
  std::string name;
  // Linux unlink reports EISDIR for a folder and POSIX also allows EPERM. Either leads to
  // AT_REMOVEDIR, which removes only an empty folder.
  const UniqueFd folder = qubo::openParentFolder(path, &name);
  // A file or link first, else an empty folder, as remove(3) does.
  if (folder &&
      (::unlinkat(folder.get(), name.c_str(), 0) == 0 ||
       ((errno == EISDIR || errno == EPERM) && ::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0))) {
    *code = 0;
    return true;
  }
  *code = errno;
  getGDELogger()->error(nullptr, "Unable to create directory %s. Error is %d and error domain is %s. %s",
                        path.c_str(), *code, "POSIX", std::strerror(*code));
  return false;
}

bool fileExists(const std::string& path) {
  struct stat st;
  // lstat counts a dangling symbolic link as existing.
  if (::lstat(path.c_str(), &st) == 0) return true;
  getGDELogger()->trace("File does not exist at %s", path.c_str());
  return false;
}

bool directoryExists(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  getGDELogger()->trace("Unable to detect directory existence for %s", path.c_str());
  return false;
}

std::optional<uint64_t> fileSize(const std::string& path) {
  struct stat st;
  // Because lstat does not follow links, a link to a regular file gives nullopt, like any other
  // non-regular entry.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

int quotaAvailable(const QuotaRecord& record, uint64_t* available) {
  *available = 0;
  // The soft limit wins when set. Example: soft 0, hard 1048576 and used 1000000 give 48576. Usage
  // at or over the limit gives 0 but still returns 1, so the space check then fails.
  uint64_t limit = record.softLimitBytes ? record.softLimitBytes : record.hardLimitBytes;
  if (limit == 0) {
    getGDELogger()->trace(
        "Note there is Quota on system and not configured or zero quotaLimit specified for this user. "
        "Treating "
        "as quota not enabled.");
    return 0;
  }
  if (limit > record.usedBytes) *available = limit - record.usedBytes;
  getGDELogger()->trace("outAvailableQuotaSize (%llu) ?", static_cast<unsigned long long>(*available));
  return 1;
}

namespace {

// The block device of the mount that holds `path`, from /proc/self/mountinfo.
std::string blockDeviceOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "";
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  // The third field of a mountinfo line is the device as major:minor, e.g. "8:1".
  std::string wanted = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno;
    fields >> id >> parent >> devno;
    if (devno != wanted) continue;
    // The optional fields before " - " vary in number, so the file system type and mount source
    // are read after that separator.
    size_t dash = line.find(" - ");
    if (dash == std::string::npos) return "";
    std::istringstream tail(line.substr(dash + 3));
    std::string fstype, source;
    tail >> fstype >> source;
    // The first mount with that device wins. Its source may be a name such as tmpfs, which the
    // caller rejects because it lacks a leading '/'.
    return source;
  }
  return "";
}

}  // namespace

int util_GetQuotaSize(const std::string& path, uint64_t* available) {
  *available = 0;
  // A real or an effective user id of 0 means no quota check.
  if (::geteuid() == 0 || ::getuid() == 0) return 0;
  std::string device = blockDeviceOf(path);
  if (device.empty() || device[0] != '/') return 0;
  struct dqblk q {};
  if (::quotactl(QCMD(Q_GETQUOTA, USRQUOTA), device.c_str(), static_cast<int>(::geteuid()),
                 reinterpret_cast<caddr_t>(&q)) != 0) {
    int err = errno;
    // These errno values mean no quota applies here, not a failure.
    if (err == ESRCH || err == ENOSYS || err == ENOTBLK || err == ENODEV || err == EOPNOTSUPP ||
        err == ENOENT || err == EPERM) {
      return 0;
    }
    getGDELogger()->error(
        nullptr,
        "Error util_GetQuotaSize got error (%d) while querying quota information. Errorno (%d). "
        "error msg -- %s",
        -1, err, std::strerror(err));
    return -1;
  }
  // Linux block limits are in 1 KiB units while the space in use is in bytes.
  QuotaRecord record{q.dqb_bsoftlimit * 1024, q.dqb_bhardlimit * 1024, q.dqb_curspace};
  getGDELogger()->trace("dqb_bsoftlimit (%llu) ?", static_cast<unsigned long long>(record.softLimitBytes));
  getGDELogger()->trace("dqb_bhardlimit (%llu) ?", static_cast<unsigned long long>(record.hardLimitBytes));
  getGDELogger()->trace("dqb_curbytes (%llu) ?", static_cast<unsigned long long>(record.usedBytes));
  return quotaAvailable(record, available);
}

bool hasEnoughSpace(const std::string& path, uint64_t needed) {
  uint64_t quota = 0;
  int rc = util_GetQuotaSize(path, &quota);
  if (rc == 1) {
    getGDELogger()->trace("availableQuotaSize ... %llu", static_cast<unsigned long long>(quota));
    // The quota must exceed needed strictly: 1000 bytes left for a 1000-byte need is not enough.
    if (quota <= needed) return false;
  } else if (rc == -1) {
    getGDELogger()->error(nullptr, "Error util_GetQuotaSize got error.");
    // A failed quota query counts as no room.
    return false;
  }
  // The volume of a file that does not exist yet is that of its folder.
  std::string probe = path;
  struct statvfs vfs;
  while (::statvfs(probe.c_str(), &vfs) != 0) {
    // Each failure strips the last component: a missing /data/dl/new/f.part is tried as
    // /data/dl/new, then /data/dl, and so on.
    size_t slash = probe.find_last_of('/');
    // A path without a slash, or a root that also fails, is assumed to have room.
    if (slash == std::string::npos || probe.empty()) return true;
    probe = slash == 0 ? "/" : probe.substr(0, slash);
    if (probe == "/" && ::statvfs("/", &vfs) != 0) return true;
  }
  // f_bavail counts the blocks free for unprivileged users, and f_frsize is their size.
  uint64_t freeBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  getGDELogger()->trace("freeDiskSpace ... %llu", static_cast<unsigned long long>(freeBytes));
  return freeBytes > needed;
}

int32_t fileErrorNumberForPath(const std::string& path, uint64_t needed, int err) {
  // Space and quota errors map directly and access errors map to 13; any other errno is decided by
  // the space check.
  if (err == ENOSPC || err == EDQUOT) return kFsNoRoom;
  if (err == EACCES || err == EPERM || err == EROFS) return 13;
  if (hasEnoughSpace(path, needed)) {
    getGDELogger()->trace("some exception has come");
    return kFsOther;
  }
  return kFsNoRoom;
}

bool parseDecimal(const char* text, size_t length, uint64_t* value) {
  *value = 0;
  uint64_t result = 0;
  for (size_t i = 0; i < length; ++i) {
    // Any non-digit fails with 0, while an empty text succeeds with 0. Example: "123" gives 123
    // and "12a" fails.
    if (text[i] < '0' || text[i] > '9') {
      *value = 0;
      return false;
    }
    result = result * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  *value = result;
  return true;
}

std::string formatDecimal(uint64_t value) { return std::to_string(value); }

}  // namespace gde
