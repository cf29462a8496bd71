#pragma once

#include <curl/curl.h>

namespace gde {

// libcurl's global initialisation (once per process, never undone: other subsystems use libcurl too)
// and the process-wide share of cookies, DNS entries and TLS sessions that every engine request uses.
// Connections are not shared across threads. Safe from any thread.
CURLSH* engineCurlShare();

}  // namespace gde
