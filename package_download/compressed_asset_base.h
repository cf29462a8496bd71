#pragma once

#include "package_download/asset_base.h"

namespace tavix::PackageDownloadManager {

// An asset whose content is unpacked into its destination folder by the "extract" action.
class CompressedAssetBase : public AssetBase {
 public:
  ~CompressedAssetBase() override;

  // EXECUTE_DONE when the content is in the destination folder, else EXECUTE_FAILED.
  virtual int32_t extract() = 0;

 protected:
  explicit CompressedAssetBase(uint32_t assetType);
};

}  // namespace tavix::PackageDownloadManager
