#pragma once

#include <chrono>
#include <string>

// Where the event client posts, by environment number, and how long one post may take.
struct EventServiceEndpoint {
  std::string urlPrefix;  // "https://" + host
  std::string restPath;   // path and query
};

// The environment's endpoint. The hosts are settings: `eventServiceHost.dev` (environment 1),
// `eventServiceHost.qa` (2, 3), `eventServiceHost.staging` (4, 5, 6), `eventServiceHost.acceptance`
// (any other value); each falls back to `eventServiceHost`, then to the built-in host. Environments 3
// and 5 carry the queries "env=qa2" and "env=PR-Prod".
EventServiceEndpoint eventServiceEndpoint(int environment);

// The `eventServiceTimeout` setting in whole seconds (1 to 600), else 30.
std::chrono::seconds eventServicePostTimeout();
