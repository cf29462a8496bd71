/*
 * Puts the process's TLS and proxy rules on one easy handle as plain libcurl options; the PROXY_
 * variants repeat the server's rules for the TLS link to an https proxy.
 */
#include "foundation/http/tls_policy.h"

#include "foundation/http/shared_authorities.h"

namespace qubo {

void applyTlsPolicy(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // A minimum version: libcurl may still negotiate a newer one.
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  useSharedAuthorities(easy);
}

void applyProxyPolicy(CURL* easy, const SystemProxy& proxy, bool secure) {
  // libcurl copies string options, so `proxy` need not outlive the handle.
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.proxyFor(secure).c_str());
  curl_easy_setopt(easy, CURLOPT_NOPROXY, proxy.noProxy.c_str());
}

}  // namespace qubo
