/*
 * Maps each operation type to a fixed list of workflow states. When asked, it copies the matching
 * list into the base's workflow, and PDMWorkflowIterator then walks that list by position.
 */
#include "package_download/pdm_workflow_generator.h"

#include "package_download/pdm_context.h"
#include "package_download/pdm_types.h"
#include "package_download/pdm_workflow_state.h"

namespace tavix::PackageDownloadManager {

PDMWorkflowGenerator::PDMWorkflowGenerator()
    : table_{{PDM_OPERATION_PACKAGE,
              {DOWNLOAD_ASSET_MANIFEST, PARSE_ASSET_MANIFEST, DOWNLOAD_ASSET_VALIDATION,
               PARSE_ASSET_VALIDATION, DOWNLOAD_ASSET, EXECUTE_ASSET, WORKFLOW_DONE}},
             {PDM_OPERATION_FILE, {DOWNLOAD_ASSET, VALIDATE_ASSET_SIGNATURE, WORKFLOW_DONE}},
             {PDM_OPERATION_PACKAGE_FROM_MANIFEST,
              {PARSE_ASSET_MANIFEST, DOWNLOAD_ASSET_VALIDATION, PARSE_ASSET_VALIDATION, DOWNLOAD_ASSET,
               EXECUTE_ASSET, WORKFLOW_DONE}}} {}

PDMWorkflowGenerator::~PDMWorkflowGenerator() = default;

bool PDMWorkflowGenerator::generateWorkflow(PDMContext* context) {
  // When the base's generate fails, the previous list is kept unchanged and false is returned.
  if (!generate(context)) return false;
  auto entry = table_.find(context->getOperationType());
  if (entry == table_.end()) {
    workflow_.clear();
  } else {
    workflow_ = entry->second;
  }
  return true;
}

}  // namespace tavix::PackageDownloadManager
