#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "package_download/action_base.h"
#include "package_download/action_factory.h"

namespace tavix::PackageDownloadManager {

enum AssetType : uint32_t { ASSET_TYPE_BINARY = 2, ASSET_TYPE_DMG = 3, ASSET_TYPE_ZIP = 4 };

// One downloadable file of a package manifest, read from an <asset> element:
//   asset_type, sequence_no (not 0), asset_size (1 .. the `pdmMaxAssetSize` setting),
//   asset_rel_path | asset_path, validation_data_rel_url | validation_data, actions/action*
// Relative locations are appended to the base URL exactly as both stand. The asset owns its actions
// and runs them in ascending sequence number. Made by AssetFactory; lives on the manager thread of
// one operation and needs no lock.
class AssetBase {
 public:
  AssetBase(const AssetBase&) = delete;
  AssetBase& operator=(const AssetBase&) = delete;
  virtual ~AssetBase();

  virtual uint32_t getSequenceNumber() const { return sequenceNumber_; }
  virtual const std::string& getAssetUrl() const { return assetUrl_; }
  virtual const std::string& getValidationDataUrl() const { return validationDataUrl_; }
  // False (logged) when the element is unusable; actions made so far are then destroyed.
  virtual bool init(const std::string& assetXml);
  virtual const std::string& getLocalFilePath() const { return localFilePath_; }
  virtual void setLocalPaths(const std::string& localFilePath, const std::string& destinationPath);
  // Runs the actions from where the last call stopped: EXECUTE_DONE when all are done (also when there
  // are none, and on every later call), EXECUTE_PENDING when an action asks to be called again,
  // EXECUTE_FAILED when one failed (the next call starts over). `actionType` receives the type of
  // the last action run, `resultCode` its result code.
  virtual int32_t executeActions(uint32_t& actionType, int32_t& resultCode);

  uint64_t getAssetSize() const { return assetSize_; }
  void setBaseUrl(const std::string& url) { baseUrl_ = url; }
  uint32_t getAssetType() const { return assetType_; }
  const std::string& getDestinationPath() const { return destinationPath_; }

 protected:
  explicit AssetBase(uint32_t assetType);

 private:
  using ActionMap = std::map<uint32_t, std::unique_ptr<ActionBase>>;

  uint32_t sequenceNumber_ = 0;
  ActionMap actions_;
  ActionMap::iterator actionCursor_;
  bool actionsRunning_ = false;
  const uint32_t assetType_;
  std::string baseUrl_;
  std::string assetUrl_;
  std::string validationDataUrl_;
  uint64_t assetSize_ = 0;
  ActionFactory actionFactory_;
  std::string localFilePath_;
  std::string destinationPath_;
};

}  // namespace tavix::PackageDownloadManager
