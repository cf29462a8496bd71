/*
 * Holds one run's shared state. init binds the engine interface, makes a unique work folder and
 * the helper bridge, and loads the dictionary. The accessors then copy texts in and out under one
 * mutex. The destructor undoes init: it resets the engine interface, deletes the applications XML
 * only when it lies inside the work folder, removes that folder and drops the bridge. Every getter
 * goes through text(), which copies the member while the lock is still held.
 */
#include "bootstrapper/zov_session_proxy.h"

#include <ctime>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/services/neighbour_services.h"
#include "foundation/files/file_utils.h"
#include "foundation/logging/logger.h"

namespace {

// True when `path` names an entry below `folder` without stepping out of it.
bool liesInside(const std::string& path, const std::string& folder) {
  // Requires at least one character after the folder and its slash, so the folder itself, or any
  // path when the folder is empty, never counts as inside.
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  if (path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/') return false;
  // Wrapping the remainder in slashes lets one search catch a dot segment at its start, middle or
  // end. For folder "/tmp/G", "/tmp/G/a.xml" gives "/a.xml/" and passes, while "/tmp/G/../x" gives
  // "/../x/" and fails.
  std::string rest = "/" + path.substr(folder.size() + 1) + "/";
  return rest.find("/../") == std::string::npos && rest.find("/./") == std::string::npos;
}

}  // namespace

// Setting the clock here keeps startTime above zero even for a session that never runs init.
ZOVSessionProxy::ZOVSessionProxy() : startTime(static_cast<int64_t>(std::time(nullptr))) {}

ZOVSessionProxy::~ZOVSessionProxy() {
  // Exchanging to null before the reset means no other thread can load the engine interface once
  // it has been reset.
  if (PIMHelperInterface* helper = pimHelper.exchange(nullptr)) helper->reset();
  // Read before the folder is removed, because the applications XML check compares against it.
  std::string folder = workFolder();
  int32_t mode = launchMode.load();
  if (mode == kLaunchModeLegacy || mode == kLaunchModeSelfUpdate) {
    // Only the file that this run downloaded into its own folder; a path a peer named is left alone.
    std::string applicationsXml = applicationsXmlPath();
    if (liesInside(applicationsXml, folder)) qubo::deleteFileIfPresent(applicationsXml);
  }
  // An empty folder means init never made one, so there is nothing to remove.
  if (!folder.empty()) qubo::removePath(folder, true);
  helperBridge.reset();
}

bool ZOVSessionProxy::init() {
  pimHelper = PIMHelperInterface::getInstance();
  startTime = static_cast<int64_t>(std::time(nullptr));
  std::string folder;
  // A failed folder is logged, but init still goes on to make the bridge and load the dictionary.
  // Only the returned flag reports the failure, and the dictionary's result does not affect it.
  bool folderMade = createUniqueTempPath(folder);
  if (folderMade) {
    {
      std::lock_guard<std::mutex> lock(textMutex_);
      workFolder_ = folder;
    }
    ZOVUtils::logger().info("Work folder of this run: %s", folder.c_str());
  } else {
    ZOVUtils::logger().error(nullptr, "Could not create the work folder of this run under /tmp");
  }
  helperBridge = neighbourServices()->makeHelperBridge();
  utils.loadDictionary();
  return folderMade;
}

void ZOVSessionProxy::parseCommandLine(int argc, const char* const* argv) {
  commandLine.parse(argc, argv);
  std::lock_guard<std::mutex> lock(textMutex_);
  arguments_.clear();
  // A null argv yields no arguments, and a null entry is kept as an empty string, so with a real
  // argv arguments() has exactly argc entries.
  for (int i = 0; i < argc && argv != nullptr; ++i)
    arguments_.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

std::vector<std::string> ZOVSessionProxy::arguments() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return arguments_;
}

// Callers pass a reference to the member itself. The return value is built while the lock is held,
// so a concurrent setter cannot tear the copy.
std::string ZOVSessionProxy::text(const std::string& field) const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return field;
}

void ZOVSessionProxy::setProxyCredentials(const std::string& userName, const std::string& password) {
  std::lock_guard<std::mutex> lock(textMutex_);
  proxyUserName_ = userName;
  proxyPassword_ = password;
}

ProxyCredentials ZOVSessionProxy::proxyCredentials() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return ProxyCredentials{proxyUserName_, proxyPassword_};
}

std::string ZOVSessionProxy::proxyUserName() const { return text(proxyUserName_); }
std::string ZOVSessionProxy::workFolder() const { return text(workFolder_); }
std::string ZOVSessionProxy::systemCheckXmlPath() const { return text(systemCheckXmlPath_); }
std::string ZOVSessionProxy::applicationsXmlPath() const { return text(applicationsXmlPath_); }
std::string ZOVSessionProxy::productInfoXmlPath() const { return text(productInfoXmlPath_); }
std::string ZOVSessionProxy::helperPath() const { return text(helperPath_); }
std::string ZOVSessionProxy::helperBridgeName() const { return text(helperBridgeName_); }
std::string ZOVSessionProxy::ptvHelperPipeName() const { return text(ptvHelperPipeName_); }
std::string ZOVSessionProxy::nbmInputXmlPath() const { return text(nbmInputXmlPath_); }
std::string ZOVSessionProxy::workflowId() const { return text(workflowId_); }

// Each generated setter assigns its member under textMutex_, which pairs with the locked copies
// made by text().
#define ZOV_SESSION_SETTER(Setter, field)                  \
  void ZOVSessionProxy::Setter(const std::string& value) { \
    std::lock_guard<std::mutex> lock(textMutex_);          \
    field = value;                                         \
  }
ZOV_SESSION_SETTER(setSystemCheckXmlPath, systemCheckXmlPath_)
ZOV_SESSION_SETTER(setApplicationsXmlPath, applicationsXmlPath_)
ZOV_SESSION_SETTER(setProductInfoXmlPath, productInfoXmlPath_)
ZOV_SESSION_SETTER(setHelperPath, helperPath_)
ZOV_SESSION_SETTER(setHelperBridgeName, helperBridgeName_)
ZOV_SESSION_SETTER(setPtvHelperPipeName, ptvHelperPipeName_)
ZOV_SESSION_SETTER(setNbmInputXmlPath, nbmInputXmlPath_)
ZOV_SESSION_SETTER(setWorkflowId, workflowId_)
#undef ZOV_SESSION_SETTER
