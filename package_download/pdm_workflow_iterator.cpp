/*
 * Tracks a position in the generator's state list. Each step runs the current state's handler,
 * which moves the position on through the context's iterator only when it finishes, so a state
 * repeats until done.
 */
#include "package_download/pdm_workflow_iterator.h"

#include "package_download/workflow_generator_base.h"
#include "package_download/workflow_manager_base.h"

namespace tavix::PackageDownloadManager {

PDMWorkflowIterator::PDMWorkflowIterator(WorkflowGeneratorBase* generator) : generator_(generator) {}

bool PDMWorkflowIterator::step(WorkflowManagerBase* manager, PDMContext* context) {
  if (manager == nullptr) return false;
  int32_t state = 0;
  if (currentState(state)) return true;
  manager->handleState(state, context);
  return false;
}

bool PDMWorkflowIterator::currentState(int32_t& state) const {
  const auto& workflow = generator_->getWorkflow();
  // The list is read on every call, so a regenerated list takes effect at the current position.
  if (position_ >= workflow.size()) return true;
  state = workflow[position_];
  return false;
}

}  // namespace tavix::PackageDownloadManager
