#pragma once

#include <curl/curl.h>

#include "foundation/http/system_proxy.h"

namespace qubo {

// The one set of TLS rules for every libcurl transfer of the process (the blocking request and the
// download engine), set while the caller configures its easy handle, on the thread that owns it:
//  - only http and https;
//  - the peer's certificate and host name always verified, TLS 1.2 or newer, for the server and for an
//    https proxy alike;
//  - trust in the system's authorities plus the PEM bundle of the `caFile` setting, from the process's
//    one shared certificate store (see shared_authorities.h); an unreadable bundle fails the handshake
//    with CURLE_SSL_CACERT_BADFILE.
// Redirects, time-outs and credentials stay the caller's.
void applyTlsPolicy(CURL* easy);

// The proxy of `proxy` for a plain (`secure` false) or a TLS transfer, and its no-proxy list. Both are
// always set, empty meaning none: libcurl would otherwise read the environment by a rule of its own.
void applyProxyPolicy(CURL* easy, const SystemProxy& proxy, bool secure);

}  // namespace qubo
