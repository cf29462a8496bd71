/*
 * Each field is looked up on its own, so a settings value for one proxy leaves the other fields to
 * fall back to the environment.
 */
#include "foundation/http/system_proxy.h"

#include <cstdlib>

#include "platform/settings.h"

namespace qubo {
namespace {

// An empty lower-case variable counts as unset, so the upper-case form still applies; neither set
// gives the empty string.
std::string fromEnvironment(const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    if (const char* value = std::getenv(name); value != nullptr && *value != '\0') return value;
  }
  return "";
}

}  // namespace

SystemProxy SystemProxy::current() {
  SystemProxy proxy;
  proxy.httpProxy = zov::platform::setting("httpProxy", fromEnvironment("http_proxy", "HTTP_PROXY"));
  proxy.httpsProxy = zov::platform::setting("httpsProxy", fromEnvironment("https_proxy", "HTTPS_PROXY"));
  proxy.noProxy = zov::platform::setting("noProxy", fromEnvironment("no_proxy", "NO_PROXY"));
  return proxy;
}

}  // namespace qubo
