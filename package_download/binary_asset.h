#pragma once

#include "package_download/asset_base.h"

namespace tavix::PackageDownloadManager {

// An asset used as downloaded; it cannot be extracted.
class BinaryAsset : public AssetBase {
 public:
  BinaryAsset();
  ~BinaryAsset() override;
};

}  // namespace tavix::PackageDownloadManager
