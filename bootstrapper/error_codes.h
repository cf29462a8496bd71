#pragma once

#include <cstdint>

// ZOVErrorCode: the installer's error codes. One value is the session's exit code, the number shown
// after "Error code:" on the error screen and the code of an ERROR message to the desktop client, so
// they are plain ints at every interface (the enumerators convert implicitly). The codes of the
// installer engine's own failures pass through unnamed.
enum ZOVErrorCode : int32_t {
  kErrorNone = 0,

  // The run's own checks.
  kErrorSystemCheckUnavailable = 1,  // the manager's requirement information is missing
  kErrorOsRequirementNotMet = 21,
  kErrorCaseSensitiveVolume = 22,
  kErrorCriticalFileAccess = 42,      // bootstrap failed, engine not loaded, no signing authority
  kErrorEngineCopyFailed = 43,        // the machine's engine could not be copied
  kErrorPackageActionFailed = 46,     // an action of a downloaded package failed
  kErrorApplicationsXmlInvalid = 48,  // the applications XML cannot be read
  kErrorEngineNotSignedByMaker = 72,
  kErrorAnotherInstallerRunning = 81,  // an instance lock or the deployment lock is held
  kErrorDeploymentSlotsInUse = 82,

  // The downloads of the package download manager (see mapPackageDownloadStatus).
  kErrorDownloadFailed = 201,  // any other status, and a request the manager refused to start
  kErrorSignatureMismatch = 203,
  kErrorDownloadFileAccess = 204,
  kErrorDownloadInvalid = 205,
  kErrorNetworkUnavailable = 206,
  kErrorServerUnresponsive = 207,
  kErrorDiskFull = 208,
  kErrorNoWritePermission = 209,
  kErrorNoByteRanges = 210,
  kErrorInvalidConfiguration = 211,
  kErrorProxyAuthenticationRequired = 212,
  kErrorInvalidUrl = 213,
  kErrorMalformedPackage = 214,
  // The user (or a quit signal, or the lost channel) cancelled the run; the engine's cancelled result.
  kErrorUserCancelled = 215,
};

// The exit code of a run that ended before anything was installed (no facade, no channel to the
// client, no install thread), as the start-up failure of the root instance reports it.
constexpr int32_t kRunAbandonedExitCode = -1;
