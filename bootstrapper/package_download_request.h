#pragma once

#include <cstdint>

#include "download_engine/dle_types.h"

class ZOVSessionProxy;

// What the workflow's two download steps (the applications XML, state 7; the engine, state 9) share
// about the package download manager.

// The installer's error code for a package download status (0 for 0): -230 46, -220 203, -190 204,
// -60 205, -50 206, -45 207, -30 208, -20 209, -15 210, -10 211, -8 212, -4 213, -3 214, any other 201.
int32_t mapPackageDownloadStatus(int32_t statusCode);

// The engine preferences of a download: the defaults, with the session's proxy user name and password
// (one copy of both, taken together) when a user name is set.
DLEPrefStruct downloadPreferences(const ZOVSessionProxy& session);

// How long a download step waits between two looks at the package download manager.
inline constexpr int kPackageDownloadPollMs = 100;
