/*
 * Maps the installer's error codes to the message shown for them, and shows that message when a
 * run's exit code is set. errorMessageForCode returns a localization key text of the form
 * "$$$/ZOV/Key=English text" plus a flag for whether a support link goes with it.
 * WorkflowManager::showErrorForCode reads the session's exit code. It then chooses one of three
 * displays: a network notice in the progress title, a proxy credentials dialog, or a warning or
 * fatal error screen whose message ends with the code.
 */
#include "bootstrapper/error_messages.h"

#include <string>

#include "bootstrapper/error_codes.h"
#include "bootstrapper/services/view_mediator.h"
#include "bootstrapper/system_check.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"

// Several codes share one message, and any code not listed, such as 999, gets the generic install
// failure with no support link. Only the download, downloaded file, download file access and disk
// space messages carry a support link.
ErrorMessage errorMessageForCode(int32_t code) {
  switch (code) {
    case kErrorDownloadFailed:
    case kErrorNoByteRanges:
    case kErrorInvalidConfiguration:
    case kErrorInvalidUrl:
      return {
          "$$$/ZOV/ErrorDownloadError=There seems to be a problem with the download process. For "
          "troubleshooting "
          "tips, please visit our customer support page.",
          true};
    case 202:
    case kErrorSignatureMismatch:
    case kErrorDownloadInvalid:
    case kErrorMalformedPackage:
    case 4:
    case kErrorEngineNotSignedByMaker:
    case 73:
      return {
          "$$$/ZOV/AGVFailed=There seems to be a problem with the downloaded file(s). For troubleshooting "
          "tips, "
          "please visit our customer support page.",
          true};
    case kErrorDownloadFileAccess:
      return {
          "$$$/ZOV/FileAccessError=There seems to be a problem accessing a critical file/directory during "
          "download. For troubleshooting tips, please visit our customer support page.",
          true};
    case kErrorNetworkUnavailable:
      return {"$$$/ZOV/NetworkUnavailable=Please connect to internet, then try again.", false};
    case kErrorServerUnresponsive:
      return {"$$$/ZOV/DownloadServerErr=The server is not responding currently. Please try after some time.",
              false};
    case kErrorDiskFull:
      return {
          "$$$/ZOV/DownloadDiskSpaceErr=There seems to be a problem with the download due to limited disk "
          "space. "
          "For troubleshooting tips, please visit our customer support page.",
          true};
    case kErrorNoWritePermission:
      return {"$$$/ZOV/DownloadPermisionErr=You do not have permission to download a file on this system.",
              false};
    case kErrorProxyAuthenticationRequired:
      return {
          "$$$/ZOV/DownloadResumableErr=Download cannot proceed without successful proxy authentication. "
          "Please "
          "provide valid proxy credentials  to continue.",
          false};
    // Only this message carries the "@#<version string>@#" placeholder, and showErrorForCode
    // passes the required version text for it.
    case kErrorOsRequirementNotMet:
      return {
          "$$$/ZOV/OSReqNotMet=OS does not meet the minimum system requirements for this installer. "
          "@#<version string>@# is the minimum required for installation.",
          false};
    case kErrorCaseSensitiveVolume:
      return {
          "$$$/ZOV/VolumeCaseSensitive=Installation on case-sensitive volumes is not supported. Please "
          "choose a "
          "different volume for installation.",
          false};
    case 23:
      return {
          "$$$/ZOV/ErrorDiskSpace=Insufficient hard disk space. Please free up some more space and try "
          "again.",
          false};
    // 24 is also what launchElevated returns when the root copy cannot be started or waited for,
    // so that failure shows the administrator privileges message.
    case 24:
      return {"$$$/ZOV/AdminError=Administrator privileges are required to continue with the installation.",
              false};
    case 41:
    case kErrorCriticalFileAccess:
    case 45:
    case kErrorPackageActionFailed:
    case 47:
    case kErrorApplicationsXmlInvalid:
    case 49:
      return {
          "$$$/ZOV/FileAccessErrorInstall=Installer was unable to access a critical file/directory. Please "
          "try "
          "installing again.",
          false};
    case kErrorEngineCopyFailed:
      return {
          "$$$/ZOV/FileCopyErrorInstall=Installer was unable to copy a critical file/directory. Please try "
          "installing again.",
          false};
    case 44:
      return {
          "$$$/ZOV/FileCreateErrorInstall=Installer was unable to create a critical file/directory. Please "
          "try "
          "installing again.",
          false};
    case 71:
      return {
          "$$$/ZOV/NetworkLocationError=This application cannot be run from a network drive. Please copy it "
          "to a "
          "local folder and re-launch it.",
          false};
    case kErrorAnotherInstallerRunning:
    case 87:
      return {
          "$$$/ZOV/AnotherMSIRunning=Another installer is currently running, which must be closed before "
          "installing this product. Please close other installers.",
          false};
    case kErrorDeploymentSlotsInUse:
    case 83:
      return {
          "$$$/ZOV/WaitOrCloseOtherInstances=Portivo is currently running, which must be closed before "
          "installing this product. Please close or wait for it to complete.",
          false};
    case 84:
    case 85:
      return {
          "$$$/ZOV/WaitOrCloseOtherInstancesNotifier=Portivo Notifier is currently running, which must be "
          "closed "
          "before installing this product. Please close or wait for it to complete.",
          false};
    case 86:
      return {
          "$$$/ZOV/WaitOrCloseOtherInstancesNXDC=Another version of Nimbrel desktop is currently running.To "
          "continue, please quit that instance and click retry.",
          false};
    case 88:
      return {
          "$$$/ZOV/TavixDetecPluginLoaded=Please close Internet Browsers and relaunch Nimbrel desktop "
          "installer to "
          "complete your update",
          false};
    default:
      return {"$$$/ZOV/PTVInstallFailedNXDC=Nimbrel desktop failed to install.", false};
  }
}

// An exit code of 0 shows nothing. The recoverable flag only matters for the proxy dialog and for
// choosing between a warning and a fatal screen.
void WorkflowManager::showErrorForCode(bool recoverable, bool retryEnabled) {
  ZOVSessionProxy& session = *this->session();
  ViewMediator& view = *viewMediator();
  const ZOVUtils& utils = session.utils;
  int32_t code = session.exitCode.load();
  if (code == 0) return;

  // A lost network is not shown as an error screen: its message replaces the progress title, and
  // the session records that the notice was shown.
  if (code == kErrorNetworkUnavailable) {
    view.updateProgressTitle(utils.getLocalizedString(errorMessageForCode(kErrorNetworkUnavailable).keyText));
    session.networkNoticeShown = true;
    return;
  }
  // The proxy dialog opens only for a recoverable failure; a non-recoverable one falls through to
  // the fatal screen with the proxy message. When the screen state cannot be set because the run
  // is ending, nothing is shown.
  if (code == kErrorProxyAuthenticationRequired && recoverable) {
    if (!session.userAnswer.setScreenState(kScreenAwaitingAnswer)) return;  // the run is ending
    logger().error(nullptr, "Prompting for proxy credentials");
    view.showProxyDialog("$$$/ZOV/AuthProxyErrorLabel=Please provide your proxy server username and password",
                         "$$$/ZOV/AuthProxyUsernameLabel=Username",
                         "$$$/ZOV/AuthProxyPasswordLabel=Password");
    return;
  }

  ErrorMessage entry = errorMessageForCode(code);
  std::string message = utils.getLocalizedString(entry.keyText);
  std::string filled;
  // Only code 21 is handed the system check's required version text for its placeholder.
  if (code == kErrorOsRequirementNotMet)
    replaceVersionPlaceholder(filled, message, systemCheck().getRequiredVersionText(), "");
  // The code's decimal text, for example "208" for a full disk, is handed to the same placeholder
  // routine for the localized suffix, which then ends the message.
  std::string suffix = utils.getLocalizedString(kErrorCodeSuffixKey);
  replaceVersionPlaceholder(filled, suffix, std::to_string(code), "");
  message += suffix;

  // A recoverable error gets the warning screen, with retry as the caller allows; otherwise the
  // fatal screen gets the message's support link flag.
  if (recoverable) {
    view.enableWarningErrorScreen(message, retryEnabled);
  } else {
    view.enableFatalErrorScreen(message, entry.supportLink);
  }
}
