#pragma once

#include <string>

#include "package_download/compressed_asset_base.h"

namespace tavix::PackageDownloadManager {

// A disk image. extract attaches it read-only at a fresh private folder under "/tmp" and copies the
// whole volume to the destination folder: an existing empty destination is replaced, a non-empty
// one makes the copy fail. An image this asset attached is detached when the asset is destroyed,
// whether or not the copy succeeded; one found attached elsewhere is copied from where it is attached
// and left attached.
class DMGAsset : public CompressedAssetBase {
 public:
  DMGAsset();
  ~DMGAsset() override;

  int32_t extract() override;
  // Copies the folder `source` to `destination` without following links (see qubo::copyFile).
  bool copyItem(const std::string& source, const std::string& destination, bool keepExisting);

  const std::string& getMountPoint() const { return actualMountPoint_; }

 private:
  bool ready_ = false;
  std::string actualMountPoint_;
  bool attachedHere_ = false;
};

}  // namespace tavix::PackageDownloadManager
