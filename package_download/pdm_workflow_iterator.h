#pragma once

#include <cstdint>

namespace tavix::PackageDownloadManager {

class PDMContext;
class WorkflowGeneratorBase;
class WorkflowManagerBase;

// The position of an operation in its generated state list. Used under the operation's lock.
class PDMWorkflowIterator {
 public:
  explicit PDMWorkflowIterator(WorkflowGeneratorBase* generator);

  // Runs the handler of the current state through `manager`. True when the position is at or past
  // the end of the list (nothing run); false otherwise, also without a manager.
  bool step(WorkflowManagerBase* manager, PDMContext* context);
  void advance() { ++position_; }
  // The current state in `state`; true (state untouched) when past the end of the list.
  bool currentState(int32_t& state) const;
  // Back to the first state (a new start of the same operation).
  void reset() { position_ = 0; }

 private:
  uint32_t position_ = 0;
  WorkflowGeneratorBase* generator_;
};

}  // namespace tavix::PackageDownloadManager
