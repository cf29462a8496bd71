/*
 * Defines the destructor and a generate that only checks for a context.
 */
#include "package_download/workflow_generator_base.h"

namespace tavix::PackageDownloadManager {

WorkflowGeneratorBase::~WorkflowGeneratorBase() = default;

bool WorkflowGeneratorBase::generate(PDMContext* context) { return context != nullptr; }

}  // namespace tavix::PackageDownloadManager
