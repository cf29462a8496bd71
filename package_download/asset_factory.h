#pragma once

#include <string>

#include "package_download/asset_base.h"

namespace tavix::PackageDownloadManager {

// Makes an asset from its <asset> element text; asset_type chooses the class ("BINARY", "ZIP" or
// "DMG", exactly). Returns a new, initialised asset that the caller owns, or null (logged when the
// type is unknown or the asset does not initialise).
class AssetFactory {
 public:
  AssetFactory() = default;
  AssetFactory(const AssetFactory&) = delete;
  AssetFactory& operator=(const AssetFactory&) = delete;
  virtual ~AssetFactory();

  virtual AssetBase* createAsset(const std::string& assetXml, const std::string& baseUrl);
};

}  // namespace tavix::PackageDownloadManager
