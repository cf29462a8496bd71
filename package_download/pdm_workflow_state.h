#pragma once

#include <cstdint>

namespace tavix::PackageDownloadManager {

// The steps an operation's workflow is made of; each has one handler in PDMWorkflowManager.
enum PDMWorkflowState : int32_t {
  DOWNLOAD_ASSET_MANIFEST = 0,
  PARSE_ASSET_MANIFEST = 1,
  DOWNLOAD_ASSET_VALIDATION = 2,
  PARSE_ASSET_VALIDATION = 3,
  DOWNLOAD_ASSET = 4,
  VALIDATE_ASSET_SIGNATURE = 5,
  EXECUTE_ASSET = 6,
  WORKFLOW_DONE = 7,
};

}  // namespace tavix::PackageDownloadManager
