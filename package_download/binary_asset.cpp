/*
 * Defines the BINARY asset type, which adds nothing beyond its type tag.
 */
#include "package_download/binary_asset.h"

namespace tavix::PackageDownloadManager {

BinaryAsset::BinaryAsset() : AssetBase(ASSET_TYPE_BINARY) {}

BinaryAsset::~BinaryAsset() = default;

}  // namespace tavix::PackageDownloadManager
