#pragma once

#include <string>

// The process-wide binding to the installer engine library, reached through the session's pointer.
// This build has no engine binding yet: `bindFunctions` fails (an engine that cannot load) and
// `reset` has nothing to release. The engine road replaces pim_helper_interface.cpp.
class PIMHelperInterface {
 public:
  static PIMHelperInterface* getInstance();

  // Loads the engine at `libraryPath` and resolves its entry points; true only when all are there.
  bool bindFunctions(const std::string& libraryPath);
  // Unloads the engine and forgets its entry points.
  void reset();

 private:
  PIMHelperInterface() = default;
};

// The installed-packages XML of the engine installed under `productFolder` (merged with the older
// manager's when `merge`); false, text untouched, when there is no usable engine.
bool getInstalledPackagesInfoFromPIM(const std::string& productFolder, std::string& text, bool merge);
