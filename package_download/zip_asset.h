#pragma once

#include "package_download/compressed_asset_base.h"

namespace tavix::PackageDownloadManager {

// A zip archive, unzipped into the destination folder with each entry's folder path and permission
// bits (never beneath-escaping names, set-id bits or outward links: see qubo::UnzipHandler). The
// archive stays where it is.
class ZIPAsset : public CompressedAssetBase {
 public:
  ZIPAsset();
  ~ZIPAsset() override;

  int32_t extract() override;
};

}  // namespace tavix::PackageDownloadManager
