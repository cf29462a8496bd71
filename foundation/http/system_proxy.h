#pragma once

#include <string>

namespace qubo {

// The machine's proxy settings on Linux, in place of the platform's proxy dictionary: the settings
// file's `httpProxy`, `httpsProxy` and `noProxy` when set, else the environment's http_proxy,
// https_proxy and no_proxy (lower case first, then upper case). Empty means direct. A proxy URL may
// carry credentials: never log it. A value object; `current()` may be called from any thread.
struct SystemProxy {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;  // curl's form: host names and domains separated by commas, "*" for all

  static SystemProxy current();
  // The proxy for a plain (`secure` false) or a TLS request.
  const std::string& proxyFor(bool secure) const { return secure ? httpsProxy : httpProxy; }
};

}  // namespace qubo
