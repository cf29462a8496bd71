/*
 * Implements the disk-image asset. extract mounts the image at a new UUID-named folder and copies
 * the mounted volume into the destination. The destructor detaches the image only if this object
 * attached it.
 */
#include "package_download/dmg_asset.h"

#include "foundation/files/disk_image.h"
#include "foundation/files/file_utils.h"
#include "foundation/folders/path_utils.h"
#include "foundation/folders/special_folders.h"
#include "foundation/strings/uuid_string.h"
#include "package_download/pdm_logger_holder.h"

namespace tavix::PackageDownloadManager {

DMGAsset::DMGAsset() : CompressedAssetBase(ASSET_TYPE_DMG) {}

DMGAsset::~DMGAsset() {
  // An image found already attached elsewhere is never detached here.
  if (attachedHere_ && !actualMountPoint_.empty()) {
    qubo::unmountDMG(actualMountPoint_, getPDMLogger()->logger.load());
  }
}

int32_t DMGAsset::extract() {
  qubo::Logger* logger = getPDMLogger()->logger.load();
  std::string mountPoint;
  std::string uuid;
  // Each extraction gets its own mount folder, a fresh UUID under special folder 14. Failing to
  // build that path fails before anything is mounted.
  if (!qubo::getSpecialFolderPath(14, mountPoint) || !qubo::createUUIDString(uuid) ||
      !qubo::appendPathComponent(mountPoint, uuid)) {
    return EXECUTE_FAILED;
  }
  // mountDMG reports the folder where the volume really is, and whether this call attached it. The
  // destructor relies on both.
  ready_ = qubo::mountDMG(getLocalFilePath(), mountPoint, actualMountPoint_, false, attachedHere_, logger);
  if (!ready_) return EXECUTE_FAILED;
  // From where the image really is: one found attached elsewhere has no folder at `mountPoint`.
  ready_ = copyItem(actualMountPoint_, getDestinationPath(), false);
  return ready_ ? EXECUTE_DONE : EXECUTE_FAILED;
}

bool DMGAsset::copyItem(const std::string& source, const std::string& destination, bool keepExisting) {
  qubo::Logger* logger = getPDMLogger()->logger.load();
  bool isDirectory = false;
  // The source must exist and be a directory, which is the mounted volume.
  if (!qubo::fileExists(source, isDirectory) || !isDirectory) return false;
  // Only a destination that already exists as a directory is cleared first. keepExisting turns
  // that case into a failure instead.
  if (qubo::fileExists(destination, isDirectory) && isDirectory) {
    if (keepExisting) return false;
    // The removal's result is not checked. copyFile's answer decides the outcome.
    qubo::removePath(destination, false, logger);
  }
  return qubo::copyFile(source, destination, false, logger);
}

}  // namespace tavix::PackageDownloadManager
