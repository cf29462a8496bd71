/*
 * Implements the extract action. It casts the asset to CompressedAssetBase, fails for any other
 * asset, and maps the asset's extract result onto the action results.
 */
#include "package_download/extract_action.h"

#include "package_download/compressed_asset_base.h"

namespace tavix::PackageDownloadManager {

ExtractAction::ExtractAction() : ActionBase(ACTION_TYPE_EXTRACT) {}

ExtractAction::~ExtractAction() = default;

int32_t ExtractAction::execute(AssetBase* asset) {
  auto* compressed = dynamic_cast<CompressedAssetBase*>(asset);
  if (compressed == nullptr) return EXECUTE_FAILED;
  int32_t result = compressed->extract();
  if (result == EXECUTE_FAILED) return EXECUTE_FAILED;
  if (result == EXECUTE_PENDING) return EXECUTE_PENDING;
  // Any result other than failed or pending counts as done.
  return EXECUTE_DONE;
}

}  // namespace tavix::PackageDownloadManager
