/*
 * Attaches a disk image by extracting it into a newly created folder at the mount point, and
 * detaches it by removing that folder. A process-wide table, keyed by the resolved image path,
 * records each attachment. mountDMG reserves an entry before creating anything and drops it on
 * every failure. When attaching fails, mountDMG looks up an existing attachment of the same image.
 * unmountDMG takes the entry out of the table before deleting the folder and puts it back if the
 * deletion fails.
 */
#include "foundation/files/disk_image.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/files/file_utils.h"
#include "foundation/files/trusted_folder.h"
#include "foundation/logging/log_level.h"
#include "foundation/threads/utils_log.h"
#include "platform/disk_image_7z.h"
#include "platform/settings.h"

namespace qubo {
namespace {

constexpr const char* kComponent = "FileUtils";
constexpr const char* kDefaultTool = "/usr/bin/7zz";

// The attachments of this process: standardised image path -> mount point.
class AttachmentTable {
 public:
  // A function-local static, built on first use; its mutex guards every access, so callers on any
  // thread share one table.
  static AttachmentTable& instance() {
    static AttachmentTable table;
    return table;
  }

  // False when the image is already attached.
  bool reserve(const std::string& image, const std::string& mountPoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    // emplace leaves an existing key unchanged and reports false, so a second attach of the same
    // image fails here before any folder is created.
    return attached_.emplace(image, mountPoint).second;
  }
  void drop(const std::string& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    attached_.erase(image);
  }
  std::string mountPointOf(const std::string& image) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = attached_.find(image);
    return it == attached_.end() ? std::string() : it->second;
  }
  // Removes and returns the image attached at `mountPoint`; empty when none.
  std::string takeByMountPoint(const std::string& mountPoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = attached_.begin(); it != attached_.end(); ++it) {
      if (it->second == mountPoint) {
        std::string image = it->first;
        attached_.erase(it);
        return image;
      }
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> attached_;  // guarded by mutex_
};

// The image path with links, "." and ".." resolved; the text itself when it cannot be resolved.
std::string standardised(const std::string& path) {
  char resolved[PATH_MAX];
  // Resolving makes different spellings of one image map to the same table key; an unresolvable
  // path is used as typed.
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// Stops at one character, so "/" stays "/" and "/a//" becomes "/a".
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Extracts the image into a new private folder at `mountPoint`; false with the reason logged.
bool attach(const std::string& image, const std::string& mountPoint, Logger* logger) {
  // A relative mount point is refused, so the folder is always created under an absolute parent.
  if (image.empty() || mountPoint.empty() || mountPoint[0] != '/') {
    utilsLog(logger, kLogError, kComponent, "mountDMG", "Error invalid image path '%s' or mount point '%s'",
             image.c_str(), mountPoint.c_str());
    return false;
  }
  bool isDirectory = false;
  if (!fileExists(image, isDirectory) || isDirectory) {
    utilsLog(logger, kLogError, kComponent, "mountDMG", "Error no disk image at '%s'", image.c_str());
    return false;
  }
  const std::string key = standardised(image);
  // A reservation that fails returns without a log; mountDMG then treats the image as attached
  // elsewhere.
  if (!AttachmentTable::instance().reserve(key, mountPoint)) return false;

  // A fresh folder of our own: an existing one may have been planted, so it is never reused, and no
  // link that someone else could have planted leads to it.
  std::string folder;
  std::string name;
  splitPath(mountPoint, &folder, &name);
  const zov::platform::UniqueFd parent = openTrustedFolder(folder);
  // mkdirat fails when the name already exists, so an existing folder is refused instead of
  // reused. Mode 0700 keeps it private.
  if (!parent || name.empty() || ::mkdirat(parent.get(), name.c_str(), 0700) != 0) {
    utilsLog(logger, kLogError, kComponent, "mountDMG", "Error cannot create the mount point '%s': %s",
             mountPoint.c_str(), std::strerror(errno));
    AttachmentTable::instance().drop(key);
    return false;
  }
  std::string error;
  std::vector<std::string> removed;
  const std::string tool = zov::platform::setting("diskImageTool", kDefaultTool);
  if (!zov::platform::extractDiskImage(tool, key, mountPoint, error, removed)) {
    utilsLog(logger, kLogError, kComponent, "mountDMG", "Error Failed to attach the disk image '%s': %s",
             image.c_str(), error.c_str());
    // The half-filled folder is removed before the reservation is dropped, so a retry can create
    // the folder again.
    removePathWithError(mountPoint, true, logger);
    AttachmentTable::instance().drop(key);
    return false;
  }
  for (const std::string& entry : removed) {
    utilsLog(logger, kLogWarn, kComponent, "mountDMG",
             "Removed '%s' from the disk image: a link leading outside it or a special file", entry.c_str());
  }
  return true;
}

}  // namespace

bool mountDMG(const std::string& imagePath, const std::string& mountPoint, std::string& actualMountPoint,
              bool& mountedHere, Logger* logger) {
  // Trailing slashes are removed so the table and later unmounts see a single spelling of the
  // mount point.
  const std::string target = withoutTrailingSlashes(mountPoint);
  if (attach(imagePath, target, logger)) {
    actualMountPoint = target;
    mountedHere = true;
    return !actualMountPoint.empty();
  }
  utilsLog(logger, kLogError, kComponent, "mountDMG",
           "NOTE Failed to mount the package dmg. checking if already mounted...");
  actualMountPoint.clear();
  // Uses the same resolved key that attach reserved under, so a differently spelled path still
  // finds the attachment.
  const std::string existing = AttachmentTable::instance().mountPointOf(standardised(imagePath));
  if (existing.empty()) {
    utilsLog(logger, kLogError, kComponent, "mountDMG",
             "Error Failed to find the already mounted location ....");
    return false;
  }
  actualMountPoint = existing;
  // false tells the caller that another call made this attachment and still owns it.
  mountedHere = false;
  return true;
}

bool mountDMG(const std::string& imagePath, const std::string& mountPoint, std::string& actualMountPoint,
              bool /*flag*/, bool& mountedHere, Logger* logger) {
  return mountDMG(imagePath, mountPoint, actualMountPoint, mountedHere, logger);
}

bool unmountDMG(const std::string& mountPoint, Logger* logger) {
  const std::string target = withoutTrailingSlashes(mountPoint);
  // Taking the entry before deleting means two concurrent unmounts of one point cannot both act;
  // an empty target finds nothing and fails.
  const std::string image =
      target.empty() ? std::string() : AttachmentTable::instance().takeByMountPoint(target);
  if (!image.empty() && removePathWithError(target, true, logger)) return true;
  // The folder could not be removed, so the entry is restored and the image still counts as
  // attached.
  if (!image.empty()) AttachmentTable::instance().reserve(image, target);  // still there
  utilsLog(logger, kLogError, kComponent, "unmountDMG", "Error Failed to unmount");
  return false;
}

}  // namespace qubo
