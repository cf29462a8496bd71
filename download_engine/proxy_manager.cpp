/*
 * Fills the three proxy strings from platform settings, passing each an environment value as its
 * second argument.
 */
#include "download_engine/proxy_manager.h"

#include <cstdlib>

#include "platform/settings.h"

namespace gde {

namespace {
// An empty variable counts as unset, so the uppercase name is tried next; neither gives an empty
// string.
std::string fromEnvironment(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower); v && *v) return v;
  if (const char* v = std::getenv(upper); v && *v) return v;
  return "";
}
}  // namespace

ProxyManager::ProxyManager() {
  httpProxy_ = zov::platform::setting("httpProxy", fromEnvironment("http_proxy", "HTTP_PROXY"));
  httpsProxy_ = zov::platform::setting("httpsProxy", fromEnvironment("https_proxy", "HTTPS_PROXY"));
  noProxy_ = zov::platform::setting("noProxy", fromEnvironment("no_proxy", "NO_PROXY"));
}

}  // namespace gde
