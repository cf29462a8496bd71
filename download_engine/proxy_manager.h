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

  // The proxies for plain and TLS requests and the no-proxy list ("" = direct).
  const qubo::SystemProxy& rule() const { return proxy_; }

 private:
  const qubo::SystemProxy proxy_;
};

}  // namespace gde
