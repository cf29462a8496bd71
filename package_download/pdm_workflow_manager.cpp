/*
 * Runs the work of each workflow state for one operation. The three download states drive a shared
 * FileDownloader one step per call, and the parse states read the manifest and validation XML into
 * the context's record, asset and validator. The execute state runs the asset's actions.
 * onStateDone stores each state's results in the record for later states and advances the
 * iterator. Failures go to the context as a non-retryable status, or through handleDownloadFailure
 * for downloads.
 */
#include "package_download/pdm_workflow_manager.h"

#include <algorithm>

#include <memory>

#include "foundation/folders/path_utils.h"
#include "foundation/xml/xml_parser.h"
#include "package_download/pdm_context.h"
#include "package_download/pdm_logger_holder.h"
#include "package_download/pdm_workflow_state.h"

namespace tavix::PackageDownloadManager {

namespace {

constexpr const char* kComponent = "PackageDownloadManager";

// The download engine cuts segments of 64 KiB to 4 MiB only; a validation file with another segment
// size could never match the engine's segments and would only fetch the asset again and again.
constexpr uint32_t kEngineMinSegmentSize = 0x10000;
constexpr uint32_t kEngineMaxSegmentSize = 0x400000;

// The engine cuts the asset into segments of the validation segment size clamped to its own bounds,
// and each of its segments is checked as one validation segment. Outside the bounds that holds only
// for an asset that is one validation segment and fits in one engine segment.
bool segmentsLineUp(uint64_t assetSize, uint32_t segmentSize) {
  if (segmentSize >= kEngineMinSegmentSize && segmentSize <= kEngineMaxSegmentSize) return true;
  // Example: a segment size of 0x8000 clamps to an engine segment of 0x10000, so an asset of 20000
  // bytes passes but one of 40000 bytes, over 0x8000, fails. A size of 0x800000 clamps to
  // 0x400000, so only assets up to 0x400000 bytes pass.
  const uint32_t engineSegment = std::clamp(segmentSize, kEngineMinSegmentSize, kEngineMaxSegmentSize);
  return assetSize <= segmentSize && assetSize <= engineSegment;
}

// Used for the manifest, validation and asset paths that onStateDone records.
std::string joinPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  qubo::appendPathComponent(path, name);
  return path;
}

// Rejects names that would resolve to the operation folder itself or its parent instead of to a
// file.
bool isUsableFileName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

void PDMWorkflowManager::handleState(int32_t state, PDMContext* context) {
  // Kept in members because setUpDownload, driveDownload and onStateDone read the state and
  // context from here instead of taking them as arguments.
  currentState_ = state;
  context_ = context;
  switch (state) {
    case DOWNLOAD_ASSET_MANIFEST:
      onDownloadManifest(context);
      break;
    case PARSE_ASSET_MANIFEST:
      onParseManifest(context);
      break;
    case DOWNLOAD_ASSET_VALIDATION:
      onDownloadValidation(context);
      break;
    case PARSE_ASSET_VALIDATION:
      onParseValidation(context);
      break;
    case DOWNLOAD_ASSET:
      onDownloadAsset(context);
      break;
    case VALIDATE_ASSET_SIGNATURE:
      onValidateAssetSignature(context);
      break;
    case EXECUTE_ASSET:
      onExecuteAsset(context);
      break;
    case WORKFLOW_DONE:
      onStateDone(context);
      break;
    default:
      // An unknown state is only logged; without onStateDone the iterator does not advance, so the
      // next step meets the same state again.
      pdmLog(kPdmWarn, kComponent, nullptr, "Unknown state %d received by PDM workflow Manager", state);
      break;
  }
}

// All three download states share one path; setUpDownload tells them apart by currentState_.
void PDMWorkflowManager::onDownloadManifest(PDMContext* context) { runDownloadState(context); }

void PDMWorkflowManager::onDownloadValidation(PDMContext* context) { runDownloadState(context); }

void PDMWorkflowManager::onDownloadAsset(PDMContext* context) { runDownloadState(context); }

void PDMWorkflowManager::runDownloadState(PDMContext* context) {
  FileDownloader& downloader = *context->fileDownloader_;
  // A downloader that does not report ready is set up for the current state's file before it is
  // driven.
  if (!downloader.isReady()) setUpDownload(context);
  if (!driveDownload(downloader)) {
    context->handleDownloadFailure();
    return;
  }
  // The state is read after driving, so a step that brings the download to FD_COMPLETE finishes
  // the state in the same call.
  if (downloader.getState() == FD_COMPLETE) onStateDone(context);
}

void PDMWorkflowManager::setUpDownload(PDMContext* context) {
  FileDownloader& downloader = *context->fileDownloader_;
  const PDMOperationRecord& record = context->record_;
  // A copy, so forcing singleStream for the manifest and validation files leaves the client's
  // preferences as given.
  DLEPrefStruct preferences = context->initData_.dlePrefs;
  switch (currentState_) {
    case DOWNLOAD_ASSET_MANIFEST:
      // These file names must match the ones onStateDone joins onto the operation folder to record
      // the downloaded paths.
      if (downloader.setup(record.manifestURL, record.operationFolder, "manifest.xml")) {
        preferences.singleStream = 1;
        downloader.setPreferences(preferences);
      }
      break;
    case DOWNLOAD_ASSET_VALIDATION:
      if (downloader.setup(record.validationURL, record.operationFolder, "validation.xml")) {
        preferences.singleStream = 1;
        downloader.setPreferences(preferences);
      }
      break;
    case DOWNLOAD_ASSET:
      if (downloader.setup(record.assetURL, record.operationFolder, record.assetFileName)) {
        downloader.setPreferences(preferences);
        // Only the asset download is given the validator built in PARSE_ASSET_VALIDATION.
        downloader.setValidator(context->validator_.get());
      }
      break;
    default:
      break;
  }
}

bool PDMWorkflowManager::driveDownload(FileDownloader& downloader) {
  // Each call makes one transition. Early states step the setup, FD_READY starts the transfer and
  // FD_DOWNLOADING reports interim progress through context_. The error states return false, so
  // runDownloadState hands them to handleDownloadFailure.
  switch (downloader.getState()) {
    case FD_NONE:
    case FD_CREATED:
    case FD_INITIALISED:
      return downloader.step();
    case FD_READY:
      return downloader.startDownload();
    case FD_DOWNLOADING:
      context_->updateProgress(currentState_, static_cast<int32_t>(downloader.getProgressPercent()), false);
      return true;
    case FD_RETRYABLE_ERROR:
    case FD_FATAL_ERROR:
      pdmLog(kPdmWarn, kComponent, nullptr, "Manifest file could not be downloaded");
      return false;
    case FD_COMPLETE:
      pdmLog(kPdmTrace, nullptr, nullptr, "Download Complete for the file");
      return true;
    default:
      return true;
  }
}

void PDMWorkflowManager::onParseManifest(PDMContext* context) {
  PDMStatus status(0, true, "");
  if (parseManifest(context, status)) {
    onStateDone(context);
  } else {
    context->reportError(status, false);
  }
}

bool PDMWorkflowManager::parseManifest(PDMContext* context, PDMStatus& status) {
  // Every failure below leaves this non-retryable invalid-data status for onParseManifest to
  // report.
  status = PDMStatus(PDM_ERROR_INVALID_DATA, false, "");
  PDMOperationRecord& record = context->record_;
  qubo::XMLParser parser;
  // A type 2 operation parses the manifest text from the record; the other types read the file
  // whose path onStateDone recorded after DOWNLOAD_ASSET_MANIFEST.
  if (context->initData_.operationType == PDM_OPERATION_PACKAGE_FROM_MANIFEST) {
    if (!parser.initWithXMLString(record.manifestText)) {
      pdmLog(kPdmError, kComponent, nullptr, "Could not init xml parser with download manifest XML at %s",
             record.manifestText.c_str());
      return false;
    }
  } else if (!parser.initWithXMLPath(record.manifestPath)) {
    pdmLog(kPdmError, kComponent, nullptr, "Could not init xml parser with download manifest file at %s",
           record.manifestPath.c_str());
    return false;
  }

  if (!parser.stringValueForXQuery("//manifest/version", record.manifestVersion)) {
    pdmLog(kPdmError, kComponent, nullptr, "Could not find manifest version");
    return false;
  }
  int count = 0;
  qubo::TXNodeList assets = parser.getNodeListForXQuery("//manifest/asset_list/asset", &count);
  // A null list or a count of zero fails, so a true result always leaves a non-null asset_ for
  // onStateDone to read.
  if (assets == nullptr || count <= 0) {
    pdmLog(kPdmError, kComponent, nullptr, "Could not find the asset info in manifest file");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    std::string assetXml;
    parser.getNodeXMLStringOfNode(parser.getNodeAtIndexFromNodeList(assets, i), assetXml);
    std::unique_ptr<AssetBase> asset(
        context->assetFactory_.createAsset(assetXml, context->initData_.baseURL));
    if (!asset) {
      pdmLog(kPdmError, kComponent, nullptr, "This asset type is not supported");
      return false;
    }
    // With several assets the last one is the operation's asset.
    context->progress_.assetSize = asset->getAssetSize();
    // Example: with three asset nodes, asset_ and the progress size end as those of the third; a
    // single unsupported node fails the whole parse.
    context->asset_ = std::move(asset);
  }
  return true;
}

void PDMWorkflowManager::onParseValidation(PDMContext* context) {
  PDMStatus status(0, true, "");
  if (parseValidation(context, status)) {
    onStateDone(context);
  } else {
    context->reportError(status, false);
  }
}

bool PDMWorkflowManager::parseValidation(PDMContext* context, PDMStatus& status) {
  status = PDMStatus(PDM_ERROR_INVALID_DATA, false, "");
  PDMOperationRecord& record = context->record_;
  // The downloader may still point at the old validator; it is replaced at the asset's setup.
  context->fileDownloader_->setValidator(nullptr);
  // Builds the validator from the file whose path onStateDone recorded after
  // DOWNLOAD_ASSET_VALIDATION.
  context->validator_.reset(context->validatorFactory_.createFromValidationXml(record.validationPath));
  if (!context->validator_) {
    pdmLog(kPdmWarn, kComponent, nullptr,
           "Validation data for asset sequence number %u could not be initialized",
           context->asset_ ? context->asset_->getSequenceNumber() : 0u);
    return false;
  }
  // Example: a manifest size of 1048576 and a validator total of 1048575 fail here, as does a
  // missing asset.
  if (!context->asset_ || context->validator_->getTotalSize() != context->asset_->getAssetSize()) {
    pdmLog(kPdmError, kComponent, nullptr, "The size of asset does not match with the size in the validator");
    return false;
  }
  uint32_t segmentSize = context->validator_->getSegmentSize();
  if (!segmentsLineUp(context->validator_->getTotalSize(), segmentSize)) {
    pdmLog(kPdmError, kComponent, nullptr, "The segment size %u of the validation data is not supported",
           segmentSize);
    return false;
  }
  // A URL that does not begin with http (which also covers https) is treated as relative and gets
  // the initiator base URL prefixed, so files/a.pkg becomes that base followed by files/a.pkg.
  if (record.assetURL.compare(0, 4, "http") != 0) {
    record.assetURL = record.initiatorBaseURL + record.assetURL;
  }
  // Checks the URL-derived name here, while a failure can still be reported, because onStateDone
  // uses the same name when no target name is given.
  if (context->initData_.targetFileName.empty()) {
    std::string name;
    PDMContext::getFileNameFromURL(record.assetURL, name);
    if (!isUsableFileName(name)) {
      pdmLog(kPdmError, kComponent, nullptr, "The asset location %s does not name a file",
             record.assetURL.c_str());
      return false;
    }
  }
  return true;
}

void PDMWorkflowManager::onValidateAssetSignature(PDMContext* context) {
  // A failed check reports a non-retryable signature error and leaves the iterator in place.
  if (context->validateAssetSignature(true)) {
    onStateDone(context);
  } else {
    context->reportError(PDMStatus(PDM_ERROR_SIGNATURE, false, ""), false);
  }
}

void PDMWorkflowManager::onExecuteAsset(PDMContext* context) {
  uint32_t actionType = 0;
  int32_t resultCode = 0;
  // Having no asset counts as a failed execution.
  int32_t result = context->asset_ ? context->asset_->executeActions(actionType, resultCode) : EXECUTE_FAILED;
  if (result == EXECUTE_FAILED) {
    // An action type still 0 after a failure gives PDM_ERROR_UNTYPED_ACTION (-201); any other type
    // gives PDM_ERROR_ACTION_FAILED (-230).
    int32_t code = actionType == 0 ? PDM_ERROR_UNTYPED_ACTION : PDM_ERROR_ACTION_FAILED;
    context->reportError(PDMStatus(code, false, ""), false);
    return;
  }
  // An action that is not finished keeps the state: the next step calls it again.
  if (result == EXECUTE_PENDING) return;
  onStateDone(context);
}

void PDMWorkflowManager::onStateDone(PDMContext* context) {
  PDMOperationRecord& record = context->record_;
  FileDownloader& downloader = *context->fileDownloader_;
  // Records what later states need, and stops the downloader after each download before the next
  // download state reuses it.
  switch (currentState_) {
    case DOWNLOAD_ASSET_MANIFEST:
      record.manifestPath = joinPath(record.operationFolder, "manifest.xml");
      downloader.stop();
      context->updateProgress(DOWNLOAD_ASSET_MANIFEST, 100, true);
      pdmLog(kPdmTrace, nullptr, nullptr, "DOWNLOAD_ASSET_MANIFEST done");
      break;
    case PARSE_ASSET_MANIFEST:
      // asset_ is non-null here because parseManifest returns true only after storing one.
      record.validationURL = context->asset_->getValidationDataUrl();
      record.assetURL = context->asset_->getAssetUrl();
      pdmLog(kPdmTrace, nullptr, nullptr, "Pasring manifest state done");
      break;
    case DOWNLOAD_ASSET_VALIDATION:
      record.validationPath = joinPath(record.operationFolder, "validation.xml");
      downloader.stop();
      context->updateProgress(DOWNLOAD_ASSET_VALIDATION, 100, true);
      pdmLog(kPdmTrace, nullptr, nullptr, "DOWNLOAD_ASSET_VALIDATION state done");
      break;
    case PARSE_ASSET_VALIDATION:
      // A client-given target name wins over the last component of the asset URL. The asset then
      // gets both its downloaded file and the operation location as its destination.
      if (!context->initData_.targetFileName.empty()) {
        record.assetFileName = context->initData_.targetFileName;
      } else {
        PDMContext::getFileNameFromURL(record.assetURL, record.assetFileName);
      }
      record.assetPath = joinPath(record.operationFolder, record.assetFileName);
      context->asset_->setLocalPaths(record.assetPath, context->initData_.operationLocation);
      pdmLog(kPdmTrace, nullptr, nullptr, "validation parsing done done");
      break;
    case DOWNLOAD_ASSET:
      downloader.stop();
      context->updateProgress(DOWNLOAD_ASSET, 100, true);
      pdmLog(kPdmTrace, nullptr, nullptr, "Asset download state done");
      break;
    case VALIDATE_ASSET_SIGNATURE:
      pdmLog(kPdmTrace, nullptr, nullptr, "asset signature validation done");
      break;
    case EXECUTE_ASSET:
      context->updateProgress(EXECUTE_ASSET, 100, true);
      pdmLog(kPdmTrace, nullptr, nullptr, "asset execution state done");
      break;
    default:
      break;
  }
  // Every case, unknown ones included, advances the iterator; after WORKFLOW_DONE the position
  // passes the end and step returns true.
  context->getIterator().advance();
}

}  // namespace tavix::PackageDownloadManager
