#pragma once

#include <cstdint>

#include "download_engine/dle_types.h"

class WorkflowClock;
class ZOVSessionProxy;
namespace tavix::PackageDownloadManager {
class PDMInstance;
}

// What the workflow's two download steps (the applications XML, state 7; the engine, state 9) share
// about the package download manager.

// The installer's error code for a package download status (0 for 0): -230 46, -220 203, -190 204,
// -60 205, -50 206, -45 207, -30 208, -20 209, -15 210, -10 211, -8 212, -4 213, -3 214, any other 201.
int32_t mapPackageDownloadStatus(int32_t statusCode);

// The engine preferences of a download: the defaults, with the session's proxy user name and password
// (one copy of both, taken together) when a user name is set.
DLEPrefStruct downloadPreferences(const ZOVSessionProxy& session);

// How long a download step waits at most between two looks at the package download manager.
inline constexpr int kPackageDownloadPollMs = 100;

// The wait between two looks at an operation last seen in `runState`: at most the poll period, and
// no longer than until the run state changes. An operation paused by an error waits for the user's
// answer, which reaches the session and not the operation: that wait is the clock's full period.
void waitForPackageDownload(tavix::PackageDownloadManager::PDMInstance& instance, int32_t runState,
                            WorkflowClock& clock);
