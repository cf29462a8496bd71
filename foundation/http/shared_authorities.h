#pragma once

#include <curl/curl.h>

namespace qubo {

// One certificate store shared by every TLS connection of the process (the blocking request and the
// download engine): the authorities libcurl would load on its own (its built-in bundle and folder) plus
// the `caFile` bundle. Loading the system bundle costs tens of milliseconds of CPU, which libcurl pays
// again for every new multi handle and which a download's connections would each pay; the shared store
// is loaded once and built again only when the caFile setting or either bundle file changes, so a
// changed setting still takes effect with the next connection. Verification stays on; an unreadable
// bundle fails the handshake with CURLE_SSL_CACERT_BADFILE. Thread-safe: the store is built under a
// lock and OpenSSL locks its own lookups.
void useSharedAuthorities(CURL* easy);

}  // namespace qubo
