#pragma once

#include <cstdint>

#include "bootstrapper/pim_api.h"

namespace zov::demo {

// The demo engine's installation, the body of pim_startWorkflow: reads the client's application
// element, downloads the client payload with progress (download phases, 0-80 %), then installs it
// (install phases, 80-100 %, Cancel disabled while files are replaced). Honours every callback answer:
// wait, cancel (215 after a "download failed" record with 215, or the pending error's own code),
// retry (with the new proxy credentials after 212). A lost network is retried at most
// kMaxNetworkAttempts times, one second apart, whatever the answers.
//
// `enginePath` is the file this library was loaded from (its copy is installed); `engineVersion` its
// version. Runs on the caller's thread; every callback is made on it.
int32_t runInstallWorkflow(const PIMWorkflowData& data, const char* enginePath, const char* engineVersion);

inline constexpr int kMaxNetworkAttempts = 30;

}  // namespace zov::demo
