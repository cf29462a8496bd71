#pragma once

#include <curl/curl.h>

#include <string>

namespace qubo {

// Has one curl handle trust the PEM bundle `caFile` (the `caFile` setting) in addition to the
// authorities curl loads from the system: each TLS connection's OpenSSL store gets the bundle's
// certificates added, and curl keeps no cached store across transfers, so a changed setting takes
// effect with the next connection. `caFile` must stay alive and unchanged for the transfers of the
// handle. An empty name adds nothing; an unreadable bundle fails the handshake with
// CURLE_SSL_CACERT_BADFILE. Call it while configuring the handle, on the thread that owns it.
void trustExtraAuthorities(CURL* handle, const std::string* caFile);

}  // namespace qubo
