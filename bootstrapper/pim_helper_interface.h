#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "bootstrapper/pim_api.h"

namespace qubo {
class VerifiedLibrary;
}

// The process-wide binding to the installer engine library (TavixPIM.dylib), reached through the
// session's pointer.
//
// Every engine this system loads is checked first: its code signature must verify against the maker's
// trust anchor (foundation/codesign), and what gets mapped is exactly the verified bytes, sealed in
// memory; a file that does not verify is never loaded, so no unverified code runs as root.
//
// Threads: bindFunctions runs on the stepping thread before the install thread starts, reset when the
// session ends after every workflow thread has been joined; the install thread only reads the entry
// points (atomics). One library stays loaded from the first successful load until reset.
class PIMHelperInterface {
 public:
  static PIMHelperInterface* getInstance();

  // Loads (once) the engine at `libraryPath` and resolves, in this order, pim_startWorkflow (missing:
  // false at once), pim_getInstalledPackagesInfo, pim_getInstallStatus and pim_freeString, stopping at
  // the first one missing; true only when all four are resolved. A library already loaded is used
  // whatever the path. A failed binding keeps the library and the entry points found.
  bool bindFunctions(const std::string& libraryPath);
  // Hands over a library already verified, so that the next bindFunctions of its path maps exactly
  // those bytes instead of reading and checking the file again.
  void keepVerified(std::unique_ptr<qubo::VerifiedLibrary> library);
  // Unloads the engine and forgets its entry points.
  void reset();

  std::atomic<PIMStartWorkflowFn> pim_startWorkflow{nullptr};
  std::atomic<PIMGetInstallStatusFn> pim_getInstallStatus{nullptr};
  std::atomic<PIMFreeStringFn> pim_freeString{nullptr};
  std::atomic<PIMGetInstalledPackagesInfoFn> pim_getInstalledPackagesInfo{nullptr};

  ~PIMHelperInterface();

 private:
  PIMHelperInterface() = default;
  void unload();

  std::mutex libraryMutex_;
  std::unique_ptr<qubo::VerifiedLibrary> library_;  // guarded by libraryMutex_
  std::unique_ptr<qubo::VerifiedLibrary> kept_;     // guarded by libraryMutex_
  void* handle_ = nullptr;                          // guarded by libraryMutex_
};

// The installed-packages XML of the engine installed under `productFolder` (its Core/TavixPIM.dylib,
// signature checked before it is loaded), merged, when `merge` is set, with the older manager's list
// inside an NXDC_Package_Installation_Info element. False, `text` untouched, on any failure.
bool getInstalledPackagesInfoFromPIM(const std::string& productFolder, std::string& text, bool merge);
// The same query against the older manager's engine (`managerFolder`/core/TavixPIM.dylib), unmerged.
bool queryPimInstalledPackages(const std::string& managerFolder, std::string& text);
