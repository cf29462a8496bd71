#pragma once

#include <string>

namespace gde {

// The proxy settings a new request uses: the settings file's `httpProxy`, `httpsProxy` and `noProxy`
// when set, else the environment's http_proxy, https_proxy and no_proxy (either case). Read once when a
// download's session is made; every request takes its proxy from here. Immutable after construction,
// so any thread may read it. A proxy URL may carry credentials: it is never logged.
class ProxyManager {
 public:
  ProxyManager();

  // The proxy URL for a plain or a TLS request ("" = direct).
  const std::string& proxyFor(bool secure) const { return secure ? httpsProxy_ : httpProxy_; }
  const std::string& noProxy() const { return noProxy_; }

 private:
  std::string httpProxy_;
  std::string httpsProxy_;
  std::string noProxy_;
};

}  // namespace gde
