/*
 * Reads asset_type with a short-lived parser, builds the matching BINARY, ZIP or DMG asset, gives
 * it the base URL and runs its init. The caller owns the result. Null means the text did not
 * parse, the type was missing or unknown, or init failed.
 */
#include "package_download/asset_factory.h"

#include <memory>

#include "foundation/xml/xml_parser.h"
#include "package_download/binary_asset.h"
#include "package_download/dmg_asset.h"
#include "package_download/pdm_logger_holder.h"
#include "package_download/zip_asset.h"

namespace tavix::PackageDownloadManager {

AssetFactory::~AssetFactory() = default;

AssetBase* AssetFactory::createAsset(const std::string& assetXml, const std::string& baseUrl) {
  std::string type;
  {
    qubo::XMLParser parser;
    if (!parser.initWithXMLString(assetXml)) return nullptr;
    if (!parser.stringValueForXQuery("//asset/asset_type", type)) return nullptr;
  }
  std::unique_ptr<AssetBase> asset;
  if (type == "BINARY") {
    asset = std::make_unique<BinaryAsset>();
  } else if (type == "ZIP") {
    asset = std::make_unique<ZIPAsset>();
  } else if (type == "DMG") {
    asset = std::make_unique<DMGAsset>();
  } else {
    pdmLog(kPdmWarn, nullptr, "AssetFactory", "The type %s does not correspond to any asset type",
           type.c_str());
    return nullptr;
  }
  // Must come before init, which joins relative locations to the base URL as it reads them.
  asset->setBaseUrl(baseUrl);
  if (!asset->init(assetXml)) {
    pdmLog(kPdmWarn, nullptr, "AssetFactory", "The asset initialization failed");
    return nullptr;
  }
  return asset.release();
}

}  // namespace tavix::PackageDownloadManager
