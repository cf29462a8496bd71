#pragma once

#include <cstdint>

namespace tavix::PackageDownloadManager {

class PDMContext;

// Runs the handler of one workflow state; the base does nothing.
class WorkflowManagerBase {
 public:
  WorkflowManagerBase() = default;
  WorkflowManagerBase(const WorkflowManagerBase&) = delete;
  WorkflowManagerBase& operator=(const WorkflowManagerBase&) = delete;
  virtual ~WorkflowManagerBase() = default;

  virtual void handleState(int32_t state, PDMContext* context) {
    (void)state;
    (void)context;
  }
};

}  // namespace tavix::PackageDownloadManager
