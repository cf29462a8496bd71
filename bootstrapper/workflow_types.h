#pragma once

#include <cstdint>

#include "bootstrapper/error_codes.h"

// The numbered values that the session record, the workflow, the window and the message channel
// share. They are plain ints at every interface (the session stores them in std::atomic<int32_t>),
// so the enumerators convert implicitly.

// ZOVWorkflowState: the state the workflow performs on its next step. A run with the window starts
// at 1, a silent run at 5; 0 and values outside 1-18 make a step do nothing.
enum ZOVWorkflowState : int32_t {
  kStateNone = 0,
  kStateInitScreen = 1,
  kStateBootstrap = 2,
  kStateZovLock = 3,
  kStateBootstrapperLock = 4,
  kStateSystemCheck = 5,
  kStateDeploymentLock = 6,
  kStateDownloadApplicationsXml = 7,
  kStateParseApplicationsXml = 8,
  kStateDownloadPim = 9,
  kStateLoadPim = 10,
  kStateValidatePim = 11,
  kStatePtvHelper = 12,
  kStateStartInstall = 13,
  kStateInstalling = 14,
  kStateInstallFailed = 15,
  kStateLaunchNxd = 16,
  kStateFinish = 17,
  kStateErrorScreen = 18,
};

// ZOVLaunchMode: how the installer was started (logged as "ZOV launched in <name> mode").
enum ZOVLaunchMode : int32_t {
  kLaunchModeLegacy = 0,
  kLaunchModeEsd = 1,
  kLaunchModeProductMedia = 2,
  kLaunchModeSelfUpdate = 3,
};

// ZOVUserAction: the window's pending user action; 9 while the workflow waits for an answer.
enum ZOVUserAction : int32_t {
  kActionNone = 0,
  kActionQuitRequested = 1,
  kActionCredentialsSubmitted = 2,
  kActionProxyDialogCancelled = 3,
  kActionSecondButton = 4,
  kActionQuitConfirmed = 5,
  kActionQuitDeclined = 6,
  kActionAwaitingAnswer = 9,
};

// ZOVScreenState: what the window, the desktop client or the install callback is waiting for
// (owned by UserAnswer). 1 and 6 are written by the install callback only, as the download goes.
enum ZOVScreenState : int32_t {
  kScreenNone = 0,
  kScreenDownloading = 1,
  kScreenAwaitingAnswer = 2,
  kScreenQuitDeclined = 3,
  kScreenCancelling = 4,
  kScreenContinue = 5,
  kScreenDownloadEnded = 6,
};

// The log name of a launch mode: "LEGACY", "ESD", "PRODUCT-MEDIA", "SELF-UPDATE"; "UNKNOWN" otherwise.
const char* launchModeName(int32_t launchMode);
