/*
 * Passes the concrete asset type to AssetBase; subclasses supply the extract step that the extract
 * action calls.
 */
#include "package_download/compressed_asset_base.h"

namespace tavix::PackageDownloadManager {

CompressedAssetBase::CompressedAssetBase(uint32_t assetType) : AssetBase(assetType) {}

CompressedAssetBase::~CompressedAssetBase() = default;

}  // namespace tavix::PackageDownloadManager
