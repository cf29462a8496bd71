// States 7 and 8: the applications XML of the package service, its download through the package
// download manager and its split into the bootstrapper's entry (zovAppXml) and the desktop client's
// (applicationsXml).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>

#include "bootstrapper/error_codes.h"
#include "bootstrapper/package_download_request.h"
#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/ptv_version_comparator.h"
#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/stored_proxy_credentials.h"
#include "bootstrapper/workflow_clock.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/files/file_utils.h"
#include "foundation/files/trusted_folder.h"
#include "foundation/folders/path_utils.h"
#include "foundation/folders/special_folder_ids.h"
#include "foundation/logging/logger.h"
#include "foundation/strings/os_version.h"
#include "foundation/strings/version.h"
#include "foundation/xml/xml_parser.h"
#include "package_download/pdm_instance.h"
#include "package_download/pdm_logger_holder.h"
#include "platform/console_user.h"
#include "platform/unique_fd.h"

using namespace tavix::PackageDownloadManager;

namespace {

// Name under which the package download manager saves the document in the work folder, and under
// which downloadApplicationsXml records its path on the session.
constexpr const char* kApplicationsFile = "applications.xml";

// True only when `path` names something strictly below `folder`. For folder "/w", "/w/a.xml" is
// within, while "/wx/a.xml" (no separator after the prefix), "/w/" (nothing after the separator)
// and "/w" itself are not. An empty folder contains nothing. The comparison is on the text alone.
bool isWithin(const std::string& path, const std::string& folder) {
  return !folder.empty() && path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// A file named by a peer (the desktop client over its channel) is read by root only when it is a
// regular file, reached through the link-safe walk and never a link itself, owned by root or the
// console user; it is then read through the descriptor that was checked. nullopt-equivalent: an
// invalid descriptor.
zov::platform::UniqueFd openPeerFile(const std::string& path) {
  zov::platform::UniqueFd fd = qubo::openTrustedFile(path, O_RDONLY | O_NONBLOCK);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const auto user = zov::platform::consoleUser();
  // Accepted owners are uid 0, the process's effective uid, or the console user's uid when there
  // is a console user; any other owner gives an invalid descriptor.
  if (info.st_uid != 0 && info.st_uid != ::geteuid() && !(user && info.st_uid == user->uid)) return {};
  return fd;
}

}  // namespace

// Builds the package-service query and has the package download manager fetch the document into
// the work folder. It then polls the download to an end state. On success it moves to
// kStateParseApplicationsXml, on a quit it moves to kStateFinish, and otherwise it records a
// mapped error code and returns false.
bool WorkflowManager::downloadApplicationsXml() {
  ZOVSessionProxy& session = *session_;
  // After a network-unavailable result, the next attempt waits one second on the workflow's clock_
  // rather than on the system clock.
  if (session.exitCode.load() == kErrorNetworkUnavailable) clock_->sleepFor(std::chrono::seconds(1));

  // A multimap because the query carries two "name" values, one per application, beside platform
  // and osVersion.
  std::multimap<std::string, std::string> query;
  query.emplace("name", "Nimbrel");
  query.emplace("name", "NBLBS");
  query.emplace("platform", "osx10");
  int32_t os[3] = {0, 0, 0};
  std::string osVersion;
  // getOSVersion fills the three integers and versionToString turns them into the text sent as
  // osVersion.
  qubo::getOSVersion(os);
  qubo::versionToString(os, osVersion);
  query.emplace("osVersion", osVersion);

  setPDMLogger(getPDMLogger(), pdmLogger_.get(), "PDM");
  PDMInitData request;
  request.operationType = PDM_OPERATION_FILE;
  resolvePackageServiceUrl(request.initiatorURL, this, query);
  request.operationLocation = session.workFolder();
  request.targetFileName = kApplicationsFile;
  request.validateSignature = false;
  request.intercept = this;
  request.dlePrefs = downloadPreferences(session);
  // Set after the user's download preferences are copied, so single-stream download holds whatever
  // those preferences say.
  request.dlePrefs.singleStream = 1;

  // The path is stored on the session and any file already there is removed before the download
  // starts, so a failed download cannot leave an older document there.
  std::string path = session.workFolder();
  qubo::appendPathComponent(path, kApplicationsFile);
  session.setApplicationsXmlPath(path);
  qubo::deleteFileIfPresent(path);

  PDMInstance instance;
  PDMInstance::create(&instance);
  // A refused request never reaches an end state: it ends the step with its own code instead of
  // being polled for ever.
  const int32_t initResult = PDMInstance::init(&instance, request);
  // start runs only after a successful init; otherwise startResult carries init's own code, so one
  // test covers both calls.
  const int32_t startResult = initResult == 0 ? PDMInstance::start(&instance) : initResult;
  if (startResult != 0) {
    // A refused init reports its own mapped status. A failed start reports kErrorDownloadFailed.
    // Both pass false for setError's two flags.
    const int32_t code = initResult != 0 ? mapPackageDownloadStatus(initResult) : kErrorDownloadFailed;
    logger_->error(nullptr, "Failed to download Application.xml. PIM Error Code: %d", code);
    setError(code, false, false);
    PDMInstance::destroy(&instance);
    return false;
  }
  PDMProgress progress;
  PDMStatus status(0, false, "");
  bool cancelled = false;
  // Polls until the run state is paused-by-error, failed or complete. Between reads,
  // waitForPackageDownload paces the loop by the run state on the workflow clock.
  for (;;) {
    // A confirmed quit (a quit signal) stops the download instead of waiting for its end.
    if (session.userAnswer.isCancelling()) {
      PDMInstance::cancel(&instance);
      cancelled = true;
      break;
    }
    PDMInstance::getProgress(&instance, &progress);
    PDMInstance::getStatus(&instance, &status);
    if (progress.runState == PDM_PAUSED_BY_ERROR || progress.runState == PDM_FAILED ||
        progress.runState == PDM_COMPLETE)
      break;
    waitForPackageDownload(instance, progress.runState, *clock_);
  }
  // The status is read once more after the loop, so the code examined is the final one, also after
  // a cancel. The instance is destroyed before the result is acted on.
  PDMInstance::getStatus(&instance, &status);
  PDMInstance::destroy(&instance);
  // A quit records no error code: the workflow goes straight to kStateFinish.
  if (cancelled) {
    logger_->info("Download of Application.xml cancelled");
    setState(kStateFinish);
    return false;
  }
  if (status.code == 0) {
    setState(kStateParseApplicationsXml);
    return true;
  }
  const int32_t code = mapPackageDownloadStatus(status.code);
  logger_->error(nullptr, "Failed to download Application.xml. PIM Error Code: %d", code);
  // The status's retryable flag is passed for both of setError's flags.
  setError(code, status.retryable, status.retryable);
  return false;
}

// Accepts only the ESD, legacy and self-update launch modes; any other mode returns false without
// logging. In ESD mode the document is a single application entry, kept whole when it is named
// Nimbrel. Otherwise the document must hold exactly two application entries, split into zovAppXml
// (NBLBS) and applicationsXml (Nimbrel).
bool WorkflowManager::parseApplicationsXml(const std::string& path) {
  logger_->trace("Parsing applications xml recieved from server");
  const int32_t mode = launchMode();
  if (mode != kLaunchModeEsd && mode != kLaunchModeLegacy && mode != kLaunchModeSelfUpdate) return false;

  // A downloaded file lies in the run's own work folder; any other was named by a peer.
  zov::platform::UniqueFd peerFile;
  std::string source = path;
  // ESD mode never takes the peer-file check, wherever the path lies.
  if (mode != kLaunchModeEsd && !isWithin(path, session_->workFolder())) {
    peerFile = openPeerFile(path);
    if (!peerFile) {
      logger_->error(nullptr, "Invalid/corrupt application info xml recieved from server");
      return false;
    }
    // The parser then reads through the descriptor that passed the type and owner checks, not
    // through the path again.
    source = "/proc/self/fd/" + std::to_string(peerFile.get());
  }
  qubo::XMLParser document;
  if (!document.initWithXMLPath(source)) {
    logger_->error(nullptr, "Invalid/corrupt application info xml recieved from server");
    return false;
  }

  if (mode == kLaunchModeEsd) {
    std::string name;
    if (!document.stringValueForXQuery("/application/name", name)) {
      logger_->error(nullptr, "Application name tag not found in application xml");
      return false;
    }
    // Any other name fails silently: no error line is logged.
    if (name != "Nimbrel") return false;
    if (!document.getXMLString(applicationsXml)) {
      logger_->error(nullptr, "Error in getting XML string of application node");
      return false;
    }
    return true;
  }

  // The cdn node is optional. When it is present, it is appended to every entry before that entry
  // is serialized.
  qubo::TXNode cdn = document.getNodeForXQuery("/applications/cdn");
  int count = 0;
  qubo::TXNodeList entries = document.getNodeListForXQuery("/applications/application", &count);
  // A null list counts as zero entries, so the error below reports 0.
  if (entries == nullptr) count = 0;
  if (count != 2) {
    logger_->error(nullptr, "Invalid number of application nodes in application info xml: %d", count);
    return false;
  }
  // Each entry is re-parsed as its own document, so the query "/application/name" is rooted at
  // that entry.
  for (int index = 0; index < count; ++index) {
    std::string entryText;
    if (!document.getNodeXMLStringOfNode(document.getNodeAtIndexFromNodeList(entries, index), entryText)) {
      logger_->error(nullptr, "Error in getting XML string of application node");
      return false;
    }
    qubo::XMLParser entry;
    if (!entry.initWithXMLString(entryText)) {
      logger_->error(nullptr, "Invalid/corrupt application xml");
      return false;
    }
    qubo::TXNode entryRoot = nullptr;
    if (cdn != nullptr && entry.getRootNode(entryRoot) && entry.addChildToNode(cdn, entryRoot)) {
      // entryText is regenerated only when the cdn node was added; otherwise it stays as cut from
      // the document.
      entry.getXMLString(entryText);
    }
    std::string name;
    if (!entry.stringValueForXQuery("/application/name", name)) {
      logger_->error(nullptr, "Application name tag not found in application xml");
      return false;
    }
    if (name == "NBLBS") {
      // A second NBLBS entry fails at this call; the test case with two engine entries expects
      // this message.
      if (!zovAppXml.initWithXMLString(entryText)) {
        logger_->error(nullptr, "Invalid/corrupt application xml for NBLBS");
        return false;
      }
    } else if (name == "Nimbrel") {
      if (entry.getRootNode(entryRoot)) {
        // manifestUrl is appended after cdn. In the client entry the order is therefore the
        // entry's own children, then cdn, then manifestUrl holding the product's ptv URL.
        entry.addChildToNode("manifestUrl", session_->productInfo.getPtvUrl(), entryRoot);
      }
      entry.getXMLString(applicationsXml);
    }
  }
  // Entries with other names pass through the loop untouched, so a document without one of the two
  // names ends here.
  if (zovAppXml.isInitialized() && !applicationsXml.empty()) {
    logger_->trace("Parsing of applications xml recieved from server successful");
    return true;
  }
  logger_->error(nullptr, "NBLBS or Nimbrel application info not present");
  return false;
}

// Reports to ETSHelper the NXDC version installed and the version offered in applicationsXml. The
// installed version comes from PIM's installed-package list for the client utilities folder.
// Either version is empty when it cannot be had. The method returns whether the package list
// loaded, even when it has no NXDC entry. A corrupt applicationsXml returns false before anything
// is reported.
bool WorkflowManager::reportNxdcVersions() {
  qubo::XMLParser entry;
  if (!entry.initWithXMLString(applicationsXml)) {
    logger_->error(nullptr, "Invalid or corrupt application xml");
    return false;
  }
  std::string offered;
  // Cleared so that a failed query reports an empty offered version.
  if (!entry.stringValueForXQuery("/application/version", offered)) offered.clear();

  std::string installed;
  bool loaded = false;
  std::string clientFolder;
  std::string packagesText;
  if (qubo::getSpecialFolderPath(qubo::kClientUtilitiesFolderId, clientFolder) &&
      getInstalledPackagesInfoFromPIM(clientFolder, packagesText, false)) {
    PTVPackageMap packages;
    loaded = versionComparator_.loadNXDCPackageXML(packagesText, false, packages);
    auto client = packages.find("NXDC");
    if (loaded && client != packages.end()) installed = client->second->getVersion();
  }
  ETSHelper::getInstance().setVersions(installed, offered);
  return loaded;
}
