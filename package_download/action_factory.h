#pragma once

#include <string>

#include "package_download/action_base.h"

namespace tavix::PackageDownloadManager {

// Makes an action from its <action> element text; the name chooses the class ("extract", exactly).
// Returns a new, initialised action that the caller owns, or null (logged when the name is unknown
// or the action does not initialise).
class ActionFactory {
 public:
  ActionFactory() = default;
  ActionFactory(const ActionFactory&) = delete;
  ActionFactory& operator=(const ActionFactory&) = delete;
  virtual ~ActionFactory();

  virtual ActionBase* createAction(const std::string& actionXml);
};

}  // namespace tavix::PackageDownloadManager
