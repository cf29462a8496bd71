#pragma once

#include <map>
#include <string>

class WorkflowManager;
class ZOVSessionProxy;

// The proxy credentials that an earlier run stored in the secure preference store, read into
// `session` and handed to the analytics helper. A value the store does not deliver leaves the
// session's as it was; nothing of the values is logged. Always true.
bool loadStoredProxyCredentials(ZOVSessionProxy& session);

// Opens and closes the store once (nothing is written); called at the end of a run whose user asked to
// remember the credentials. Always true.
bool refreshZorLibRef();

// The package-service request URL: the package-service URL of the workflow's product information
// (none without a workflow), then "?" before the first pair and "&" before each later one, each
// "key=value" as given (no escaping), in the map's order. Logged at INFO. `url` receives the result,
// which is also returned.
std::string resolvePackageServiceUrl(std::string& url, WorkflowManager* workflowManager,
                                     const std::multimap<std::string, std::string>& query);
