#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "package_download/workflow_generator_base.h"

namespace tavix::PackageDownloadManager {

// The fixed state list of each operation type:
//   0 (package)               manifest download, parse, validation download, parse, asset download,
//                             execute, done
//   1 (file)                  asset download, signature check, done
//   2 (package from manifest) parse, validation download, parse, asset download, execute, done
// Any other type gets an empty list, which completes at once.
class PDMWorkflowGenerator : public WorkflowGeneratorBase {
 public:
  PDMWorkflowGenerator();
  ~PDMWorkflowGenerator() override;

  // False without a context; else the list of the context's operation type.
  virtual bool generateWorkflow(PDMContext* context);

 private:
  std::map<int32_t, std::vector<int32_t>> table_;
};

}  // namespace tavix::PackageDownloadManager
