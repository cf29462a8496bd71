#pragma once

#include <cstdint>

#include "package_download/pdm_types.h"
#include "package_download/workflow_manager_base.h"

namespace tavix::PackageDownloadManager {

class FileDownloader;
class PDMContext;

// The handlers of the workflow states, run on an operation's manager thread with the context lock
// held. A handler finishes its state (onStateDone moves the iterator on), stays in it (a download in
// progress, an action that asks to be called again), or reports an error through the context.
// Owned by the manager thread.
class PDMWorkflowManager : public WorkflowManagerBase {
 public:
  PDMWorkflowManager() = default;
  ~PDMWorkflowManager() override = default;

  void handleState(int32_t state, PDMContext* context) override;

  void onDownloadManifest(PDMContext* context);
  void onParseManifest(PDMContext* context);
  void onDownloadValidation(PDMContext* context);
  void onParseValidation(PDMContext* context);
  void onDownloadAsset(PDMContext* context);
  void onValidateAssetSignature(PDMContext* context);
  void onExecuteAsset(PDMContext* context);
  void onStateDone(PDMContext* context);

  // Moves the download one state on; false when it failed (the context then reports it).
  bool driveDownload(FileDownloader& downloader);
  bool parseManifest(PDMContext* context, PDMStatus& status);
  bool parseValidation(PDMContext* context, PDMStatus& status);

 private:
  void runDownloadState(PDMContext* context);
  void setUpDownload(PDMContext* context);

  int32_t currentState_ = -1;
  PDMContext* context_ = nullptr;
};

}  // namespace tavix::PackageDownloadManager
