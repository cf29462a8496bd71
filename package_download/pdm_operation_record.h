#pragma once

#include <string>

namespace tavix::PackageDownloadManager {

// The paths and URLs of one package operation, filled as its workflow goes on.
struct PDMOperationRecord {
  std::string initiatorBaseURL;  // initiator URL up to its last "/": completes asset URLs not starting "http"
  std::string operationFolder;   // where the files of the operation are downloaded
  std::string manifestURL;
  std::string manifestVersion;
  std::string manifestPath;
  std::string manifestText;
  std::string validationURL;
  std::string validationPath;
  std::string assetURL;
  std::string assetFileName;
  std::string assetPath;
};

}  // namespace tavix::PackageDownloadManager
