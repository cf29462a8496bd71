#pragma once

#include <string>

#include "foundation/http/system_proxy.h"

namespace gde {

// The proxy settings a download's requests use: the machine's rule of qubo::SystemProxy (settings file
// first, then the environment), read once when the download's session is made, so every request of
// one download goes the same way. Immutable after construction, so any thread may read it. A proxy URL
// may carry credentials: it is never logged.
class ProxyManager {
 public:
  ProxyManager() : proxy_(qubo::SystemProxy::current()) {}

  // The proxy URL for a plain or a TLS request ("" = direct).
  const std::string& proxyFor(bool secure) const { return proxy_.proxyFor(secure); }
  const std::string& noProxy() const { return proxy_.noProxy; }

 private:
  const qubo::SystemProxy proxy_;
};

}  // namespace gde
