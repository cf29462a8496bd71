// States 9 and 10: the installer engine is taken from the machine when it is not older than the one
// the package service offers, downloaded as a package otherwise (state 9), and loaded (state 10) once
// state 11 has checked its signature. The engine library is loaded only through
// PIMHelperInterface::bindFunctions, which maps the copy state 11 verified (or, with none handed over,
// verifies the file itself first).

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "bootstrapper/bootstrapper_utils.h"
#include "bootstrapper/error_codes.h"
#include "bootstrapper/package_download_request.h"
#include "bootstrapper/pim_helper_interface.h"
#include "bootstrapper/workflow_clock.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/files/dylib_version.h"
#include "foundation/files/file_utils.h"
#include "foundation/folders/path_utils.h"
#include "foundation/folders/special_folder_ids.h"
#include "foundation/logging/logger.h"
#include "foundation/strings/version.h"
#include "package_download/pdm_instance.h"
#include "package_download/pdm_logger_holder.h"

using namespace tavix::PackageDownloadManager;

namespace {

constexpr const char* kEngineFolderName = "NBLBS";
constexpr const char* kOfferedVersionQuery = "/application/packageSets/packageSet/packages/package/version";
constexpr const char* kManifestQuery = "/application/packageSets/packageSet/packages/package/manifestUrl";

std::string joined(std::string path, const std::string& component) {
  qubo::appendPathComponent(path, component);
  return path;
}

#ifndef NDEBUG
// A debugger is attached (this build only: a release build never loads an engine from beside the
// bundle on that account).
bool isTraced() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10)) != 0;
  }
  return false;
}
#endif

}  // namespace

// Each attempt starts from an empty engine folder, so a file left by an earlier attempt can never
// be taken for the engine or its .pimx marker below. When the version query fails, offeredText is
// empty. Both version arrays start at zero, so a part the text does not give stays 0.
bool WorkflowManager::downloadPim() {
  ZOVSessionProxy& session = *session_;
  const std::string engineFolder = joined(session.workFolder(), kEngineFolderName);
  if (qubo::fileExists(engineFolder)) qubo::removePath(engineFolder, true);
  qubo::createDirectory(engineFolder);

  std::string offeredText;
  if (!zovAppXml.stringValueForXQuery(kOfferedVersionQuery, offeredText)) offeredText.clear();
  std::string installedEngine;
  qubo::getSpecialFolderPath(qubo::kMakerCommonFolderId, installedEngine);
  installedEngine = joined(joined(installedEngine, "Core"), PIM_ENGINE_FILE_NAME);

  int32_t offered[4] = {0, 0, 0, 0};
  int32_t installed[4] = {0, 0, 0, 0};
  qubo::parseVersion(offeredText, offered);
  // An unreadable installed engine counts as version 0.0.0.0. It then loses to any offered version
  // above zero and is downloaded. Example: installed {0,0,0,0} against offered {5,1,0,0} gives -1,
  // so the package is fetched.
  if (!qubo::getDylibVersion(installedEngine, installed, logger_.get())) {
    logger_->error(nullptr, "Failed to get the PIM version from location: %s", installedEngine.c_str());
    for (int32_t& part : installed) part = 0;
  }

  // Anything but -1 (installed not older) keeps the machine's engine. Example: installed {5,2,0,0}
  // against offered {5,1,0,0}, or equal versions, copy the installed file into the engine folder
  // under the same file name.
  if (qubo::compareVersion(installed, offered) != -1) {
    pimPath = joined(engineFolder, PIM_ENGINE_FILE_NAME);
    if (!qubo::copyFile(installedEngine, pimPath, false, logger_.get())) {
      logger_->info("failed to copy pim library from machine to %s", pimPath.c_str());
      setError(kErrorEngineCopyFailed, false, false);
      return false;
    }
    logger_->info("PIM dll is latest on machine");
    setState(kStateValidatePim);
    return true;
  }

  std::string manifestUrl;
  if (!zovAppXml.stringValueForXQuery(kManifestQuery, manifestUrl)) manifestUrl.clear();
  // A manifest path that starts with "/" is relative to the secure base named in the application
  // XML. Example: base "S" and "/m.xml" give "Sm.xml" joined as plain text. No separator is added,
  // and a missing base leaves the path as it was.
  if (!manifestUrl.empty() && manifestUrl.front() == '/') {
    std::string secure;
    if (!zovAppXml.stringValueForXQuery("/application/cdn/secure", secure)) secure.clear();
    manifestUrl = secure + manifestUrl;
  }
  setPDMLogger(getPDMLogger(), pdmLogger_.get(), "PDM");
  PDMInitData request;
  request.operationType = PDM_OPERATION_PACKAGE;
  request.initiatorURL = manifestUrl;
  request.operationLocation = engineFolder;
  // The downloader checks no signature. Every successful path of this step goes on to
  // kStateValidatePim, which does that check.
  request.validateSignature = false;
  request.intercept = this;
  request.dlePrefs = downloadPreferences(session);

  PDMInstance instance;
  // From here on, every way out of the download destroys the instance it created.
  PDMInstance::create(&instance);
  // A refused request ends the step with a code of its own; without one, state 9 would be tried
  // again at every step for ever.
  const int32_t initResult = PDMInstance::init(&instance, request);
  if (initResult != 0) {
    logger_->error(nullptr, "Failed to initialize NBLBS asset downloader");
    PDMInstance::destroy(&instance);
    setError(mapPackageDownloadStatus(initResult), false, false);
    return false;
  }
  if (PDMInstance::start(&instance) != 0) {
    logger_->error(nullptr, "Failed to download NBLBS asset");
    PDMInstance::destroy(&instance);
    setError(kErrorDownloadFailed, false, false);
    return false;
  }

  // Only a self-update launch offers the user a choice when the download pauses on an error. Any
  // other mode stops polling at the first such pause and reports the status code below.
  const bool selfUpdate = launchMode() == kLaunchModeSelfUpdate;
  PDMProgress progress;
  PDMStatus status(0, false, "");
  for (bool polling = true; polling;) {
    // A confirmed quit (a quit signal) stops the download instead of waiting for its end.
    if (session.userAnswer.isCancelling()) {
      PDMInstance::cancel(&instance);
      break;
    }
    PDMInstance::getProgress(&instance, &progress);
    PDMInstance::getStatus(&instance, &status);
    switch (progress.runState) {
      case PDM_PAUSED_BY_ERROR:
        if (!selfUpdate) {
          polling = false;
          break;
        }
        switch (const int32_t screen = session.userAnswer.screenState()) {
          case kScreenNone: {
            // With no screen shown yet, the mapped error is recorded and polling goes on. The
            // user's answer is then handled on a later pass.
            const int32_t code = mapPackageDownloadStatus(status.code);
            logger_->error(nullptr, "Failed to download PIM. PDM error code:%d. PIM Error Code: %d",
                           status.code, code);
            setError(code, status.retryable, status.retryable);
            break;
          }
          case kScreenQuitDeclined:
          case kScreenContinue:
            // The answer is cleared so it is acted on once. Download preferences are re-applied
            // only when a proxy user is set, presumably so the session's proxy credentials take
            // effect, and then the paused download is resumed.
            session.userAnswer.clearScreenState(screen);
            if (!session.proxyUserName().empty())
              PDMInstance::setDLEPrefs(&instance, downloadPreferences(session));
            PDMInstance::resume(&instance);
            break;
          case kScreenCancelling:
            PDMInstance::cancel(&instance);
            polling = false;
            break;
          default:  // 1, 2: an answer is awaited
            break;
        }
        break;
      case PDM_FAILED:
        logger_->error(nullptr, "PDM stopped with fatal error in downloading PIM with error %d", status.code);
        polling = false;
        break;
      case PDM_COMPLETE:
        logger_->info("PDM completed with error in downloading PIM with error %d", status.code);
        polling = false;
        break;
      default:
        break;
    }
    if (polling) waitForPackageDownload(instance, progress.runState, *clock_);
  }
  // The status is read again after the loop so that the code judged below also covers a cancel or
  // a break from the loop.
  PDMInstance::getStatus(&instance, &status);
  PDMInstance::destroy(&instance);

  // A cancel outranks any download status and ends the workflow without an error.
  if (session.userAnswer.isCancelling()) {
    setState(kStateFinish);
    return false;
  }
  if (status.code != 0) {
    setError(mapPackageDownloadStatus(status.code), status.retryable, status.retryable);
    return false;
  }
  // The engine lies beside the only .pimx marker found below the folder. Example: one marker at
  // <folder>/pkg/a.pimx gives <folder>/pkg/<engine file>. No marker, or more than one, falls back
  // to <folder>/<engine file>.
  std::vector<std::string> markers;
  qubo::findFilesWithExtension(engineFolder, "pimx", markers, true);
  pimPath = engineFolder;
  if (markers.size() == 1) {
    pimPath = markers.front();
    qubo::dirName(pimPath);
  }
  qubo::appendPathComponent(pimPath, PIM_ENGINE_FILE_NAME);
  setState(kStateValidatePim);
  return true;
}

bool WorkflowManager::loadPim() {
  std::string library;
#ifndef NDEBUG
  // The engine is taken from a folder named Core two levels above the bundle path. Example: bundle
  // "/A/B/C" gives "/A/Core/<engine file>".
  if (isTraced()) {
    std::string bundleFolder = mainBundlePath();
    if (bundleFolder.empty()) return false;
    qubo::dirName(bundleFolder);
    qubo::dirName(bundleFolder);
    library = joined(joined(bundleFolder, "Core"), PIM_ENGINE_FILE_NAME);
  } else
#endif
  {
    // Legacy and self-update launches use the path that downloadPim set. Any launch mode not
    // listed leaves the library path empty and hands it to bindFunctions as it is.
    switch (launchMode()) {
      case kLaunchModeLegacy:
      case kLaunchModeSelfUpdate:
        library = pimPath;
        break;
      case kLaunchModeEsd: {
        std::string bundle = mainBundlePath();
        if (bundle.empty()) return false;
        qubo::dirName(bundle);
        library = joined(joined(bundle, "resources"), PIM_ENGINE_FILE_NAME);
        break;
      }
      default:
        break;
    }
  }
  PIMHelperInterface* helper = session_->pimHelper.load();
  // Without a helper, nothing is loaded and the step fails.
  return helper != nullptr && helper->bindFunctions(library);
}
