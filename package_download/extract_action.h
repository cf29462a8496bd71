#pragma once

#include "package_download/action_base.h"

namespace tavix::PackageDownloadManager {

// "extract": unpacks the owning asset (a ZIP or disk-image asset) into its destination folder; an
// asset that cannot be extracted (BINARY) makes it fail without touching any file. The action's data
// pairs are not consulted: what is extracted and where comes from the asset.
class ExtractAction : public ActionBase {
 public:
  ExtractAction();
  ~ExtractAction() override;

  int32_t execute(AssetBase* asset) override;
};

}  // namespace tavix::PackageDownloadManager
