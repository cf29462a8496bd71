#pragma once

#include <cstdint>
#include <vector>

namespace tavix::PackageDownloadManager {

class PDMContext;

// Holds the list of workflow states (PDMWorkflowState) an operation runs. Used on one thread at a
// time, under the owning operation's lock.
class WorkflowGeneratorBase {
 public:
  WorkflowGeneratorBase() = default;
  WorkflowGeneratorBase(const WorkflowGeneratorBase&) = delete;
  WorkflowGeneratorBase& operator=(const WorkflowGeneratorBase&) = delete;
  virtual ~WorkflowGeneratorBase();

  // True when a context is given.
  virtual bool generate(PDMContext* context);
  const std::vector<int32_t>& getWorkflow() const { return workflow_; }

 protected:
  std::vector<int32_t> workflow_;
};

}  // namespace tavix::PackageDownloadManager
