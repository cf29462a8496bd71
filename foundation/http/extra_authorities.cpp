/*
 * Makes a curl handle load the configured PEM bundle into each TLS connection's OpenSSL
 * certificate store, through an SSL-context callback that receives the bundle name.
 */
#include "foundation/http/extra_authorities.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace qubo {
namespace {

CURLcode addExtraAuthorities(CURL*, void* sslContext, void* caFile) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  // Any result other than 1 fails the callback, and curl aborts the handshake with this code.
  if (X509_STORE_load_file(store, static_cast<const std::string*>(caFile)->c_str()) != 1) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

}  // namespace

void trustExtraAuthorities(CURL* handle, const std::string* caFile) {
  // A null or empty name leaves the handle's options unchanged.
  if (caFile == nullptr || caFile->empty()) return;
  // A cached store would outlive the authorities added to it here.
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, addExtraAuthorities);
  curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, caFile);
}

}  // namespace qubo
