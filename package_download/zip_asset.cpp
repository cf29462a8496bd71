/*
 * Unpacks a ZIP asset from its local file into its destination folder through qubo::UnzipHandler,
 * using the shared PDM logger, and turns the handler's result into EXECUTE_DONE or EXECUTE_FAILED.
 */
#include "package_download/zip_asset.h"

#include "foundation/zip/unzip_handler.h"
#include "package_download/pdm_logger_holder.h"

namespace tavix::PackageDownloadManager {

ZIPAsset::ZIPAsset() : CompressedAssetBase(ASSET_TYPE_ZIP) {}

ZIPAsset::~ZIPAsset() = default;

int32_t ZIPAsset::extract() {
  qubo::UnzipHandler unzip(nullptr);
  // The handler logs through the same logger object as the rest of the download code.
  unzip.setLogger(getPDMLogger()->logger.load());
  if (!unzip.unzipTo(getLocalFilePath().c_str(), getDestinationPath().c_str(), false, -1)) {
    pdmLog(kPdmWarn, nullptr, "ZIPAsset", "Error in creating the process for extraction.");
    return EXECUTE_FAILED;
  }
  return EXECUTE_DONE;
}

}  // namespace tavix::PackageDownloadManager
