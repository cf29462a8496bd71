/*
 * Reads an <asset> element into locations, a sequence number, a size and an ordered set of
 * actions, then runs those actions step by step on request. executeActions walks the action map
 * with a cursor kept between calls. A pending action is retried on the next call, and after a
 * failure the next call starts again from the lowest number.
 */
#include "package_download/asset_base.h"

#include <limits>

#include "foundation/xml/xml_parser.h"
#include "package_download/decimal_text.h"
#include "package_download/pdm_logger_holder.h"
#include "platform/settings.h"

namespace tavix::PackageDownloadManager {

namespace {

// Largest asset a manifest may announce; a bigger (or negative) size is refused before anything
// is fetched or allocated for it.
constexpr int64_t kDefaultMaxAssetSize = int64_t{16} << 30;

// Read on every call; a setting that parses to 0 or less gives the default of 16 << 30, that is
// 17179869184.
int64_t maxAssetSize() {
  int64_t configured = parseDecimalText(zov::platform::setting("pdmMaxAssetSize"));
  return configured > 0 ? configured : kDefaultMaxAssetSize;
}

}  // namespace

// The cursor starts at the end of the still-empty map, where init's failure path also leaves it.
AssetBase::AssetBase(uint32_t assetType) : actionCursor_(actions_.end()), assetType_(assetType) {}

AssetBase::~AssetBase() = default;

bool AssetBase::init(const std::string& assetXml) {
  qubo::XMLParser parser;
  if (!parser.initWithXMLString(assetXml)) {
    pdmLog(kPdmWarn, nullptr, "Asset", "Could not initialize the asset xml.");
    return false;
  }

  std::string text;
  if (parser.stringValueForXQuery("//asset/validation_data_rel_url", text)) {
    validationDataUrl_ = baseUrl_ + text;
  } else if (!parser.stringValueForXQuery("//asset/validation_data", validationDataUrl_)) {
    pdmLog(kPdmWarn, nullptr, "Asset", "Neither relative nor absolute Validation data not found for asset.");
    return false;
  }

  if (parser.stringValueForXQuery("//asset/asset_rel_path", text)) {
    assetUrl_ = baseUrl_ + text;
  } else if (!parser.stringValueForXQuery("//asset/asset_path", assetUrl_)) {
    pdmLog(kPdmWarn, nullptr, "Asset", "Neither relative nor absolute Asset path not found for asset.");
    return false;
  }

  if (!parser.stringValueForXQuery("//asset/sequence_no", text)) {
    pdmLog(kPdmWarn, nullptr, "Asset", "Sequence number is not found or is invalid");
    return false;
  }
  int64_t sequence = parseDecimalText(text);
  if (sequence <= 0 || sequence > std::numeric_limits<uint32_t>::max()) {
    pdmLog(kPdmWarn, nullptr, "Asset", "Sequence number (%s) is invalid", text.c_str());
    return false;
  }
  sequenceNumber_ = static_cast<uint32_t>(sequence);

  if (!parser.stringValueForXQuery("//asset/asset_size", text)) {
    pdmLog(kPdmWarn, nullptr, "Asset", "Asset size not specified for asset");
    return false;
  }
  int64_t size = parseDecimalText(text);
  // The ceiling is inclusive: with the setting at 1000000, a size of 1000000 passes and 1000001
  // fails.
  if (size <= 0 || size > maxAssetSize()) {
    pdmLog(kPdmWarn, nullptr, "Asset", "Specified asset size (%s) is invalid", text.c_str());
    return false;
  }
  assetSize_ = static_cast<uint64_t>(size);

  int count = 0;
  qubo::TXNodeList actionNodes = parser.getNodeListForXQuery("//asset/actions/action", &count);
  for (int i = 0; actionNodes != nullptr && i < count; ++i) {
    std::string actionXml;
    parser.getNodeXMLStringOfNode(parser.getNodeAtIndexFromNodeList(actionNodes, i), actionXml);
    std::unique_ptr<ActionBase> action(actionFactory_.createAction(actionXml));
    if (!action) {
      pdmLog(kPdmWarn, nullptr, "Asset", "Actions specified for asset are invalid");
      // One bad action discards those already built, so the asset never keeps a partial list.
      actions_.clear();
      actionCursor_ = actions_.end();
      return false;
    }
    uint32_t number = action->getSequenceNumber();
    // The map orders actions by sequence number; a later action with the same number replaces the
    // earlier one, which is destroyed.
    actions_[number] = std::move(action);
  }
  return true;
}

void AssetBase::setLocalPaths(const std::string& localFilePath, const std::string& destinationPath) {
  localFilePath_ = localFilePath;
  destinationPath_ = destinationPath;
}

int32_t AssetBase::executeActions(uint32_t& actionType, int32_t& resultCode) {
  // The flag is false before the first call and after a failure, so either case restarts at the
  // lowest number. After success the flag stays true and the cursor stays at the end, so later
  // calls return done at once.
  if (!actionsRunning_) {
    actionCursor_ = actions_.begin();
    actionsRunning_ = true;
  }
  while (actionCursor_ != actions_.end()) {
    ActionBase& action = *actionCursor_->second;
    int32_t result = action.execute(this);
    actionType = action.getType();
    // The cursor is left on this action, so the next call runs it again.
    if (result == EXECUTE_PENDING) return EXECUTE_PENDING;
    if (result == EXECUTE_FAILED) {
      resultCode = action.getResultCode();
      actionsRunning_ = false;
      return EXECUTE_FAILED;
    }
    if (result == EXECUTE_DONE) resultCode = action.getResultCode();
    ++actionCursor_;
  }
  return EXECUTE_DONE;
}

}  // namespace tavix::PackageDownloadManager
