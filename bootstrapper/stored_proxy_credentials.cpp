/*
 * Reads the stored proxy credentials into the session, refreshes the store's library reference and
 * builds the package-service URL. Each store use makes a new ZORClient through the current
 * services and frees its reference before returning.
 */
#include "bootstrapper/stored_proxy_credentials.h"

#include "bootstrapper/services/ets_helper.h"
#include "bootstrapper/services/zor_client.h"
#include "bootstrapper/workflow_manager.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"

bool loadStoredProxyCredentials(ZOVSessionProxy& session) {
  ProxyCredentials credentials = session.proxyCredentials();
  // With no client, the session keeps its credentials and the analytics helper still receives
  // them.
  if (std::unique_ptr<ZORClient> client = ZORClient::create()) {
    client->createLibRef();
    // Read into copies: each value the store delivers replaces the session's, the others stay.
    std::string userName = credentials.userName;
    std::string password = credentials.password;
    client->getProxyCredentials(userName, password);
    client->freeLibRef();
    credentials = ProxyCredentials{userName, password};
    session.setProxyCredentials(credentials.userName, credentials.password);
  }
  ETSHelper::getInstance().setProxyCredentials(credentials.userName, credentials.password);
  return true;
}

bool refreshZorLibRef() {
  if (std::unique_ptr<ZORClient> client = ZORClient::create()) {
    client->createLibRef();
    client->freeLibRef();
  }
  return true;
}

std::string resolvePackageServiceUrl(std::string& url, WorkflowManager* workflowManager,
                                     const std::multimap<std::string, std::string>& query) {
  ZOVSessionProxy* session = workflowManager != nullptr ? workflowManager->session() : nullptr;
  // Without a workflow or a session the URL starts empty, so only the query is returned.
  url = session != nullptr ? session->productInfo.getPackageServiceUrl() : "";
  bool first = true;
  // The multimap is walked in ascending key order, with equal keys in insertion order.
  for (const auto& [key, value] : query) {
    url += first ? "?" : "&";
    url += key + "=" + value;
    first = false;
  }
  if (workflowManager != nullptr) {
    workflowManager->logger().info("The resolved URL for package service is %s", url.c_str());
  }
  return url;
}
