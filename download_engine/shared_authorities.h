#pragma once

#include <curl/curl.h>

namespace gde {

// One certificate store shared by every TLS connection of the engine: the authorities libcurl would
// load on its own (its built-in bundle and folder) plus the `caFile` bundle. Loading the system bundle
// costs tens of milliseconds of CPU per handshake, paid by each of a download's connections; the shared
// store is loaded once and built again only when the caFile setting or either bundle file changes, so a
// changed setting still takes effect with the next connection. Verification stays on; an unreadable
// bundle fails the handshake with CURLE_SSL_CACERT_BADFILE. Thread-safe: the store is built under a
// lock and OpenSSL locks its own lookups.
void useSharedAuthorities(CURL* easy);

}  // namespace gde
