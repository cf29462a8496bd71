#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "foundation/http/http_request.h"
#include "foundation/logging/logger.h"

namespace qubo {

// The result of HTTPConnector::SendHTTPRequest: one of the codes below, or the HTTP status of an
// answer from 400 to 599 (except 407).
using HTTPConnectorResponse = int32_t;

inline constexpr HTTPConnectorResponse kHTTPResponseOK = 0;       // an answer below 400 arrived
inline constexpr HTTPConnectorResponse kHTTPResponseTimeout = 2;  // no whole answer in time
inline constexpr HTTPConnectorResponse kHTTPResponseInvalidArguments = 4;
inline constexpr HTTPConnectorResponse kHTTPResponseCancelled = 5;    // also: set-up failure
inline constexpr HTTPConnectorResponse kHTTPResponsePosixError = 65;  // connect, send, receive
inline constexpr HTTPConnectorResponse kHTTPResponseNetDBError = 66;  // name resolution
inline constexpr HTTPConnectorResponse kHTTPResponseNetServicesError = 67;
inline constexpr HTTPConnectorResponse kHTTPResponseHTTPError = 68;  // malformed or oversized answer
inline constexpr HTTPConnectorResponse kHTTPResponseSystemConfigError = 69;
inline constexpr HTTPConnectorResponse kHTTPResponseSSLError = 70;        // any other TLS or transfer failure
inline constexpr HTTPConnectorResponse kHTTPResponseSSLUnknownRoot = 97;  // self-signed, untrusted root
inline constexpr HTTPConnectorResponse kHTTPResponseSSLNoRoot = 98;       // issuer not found
inline constexpr HTTPConnectorResponse kHTTPResponseSSLCertExpired = 99;
inline constexpr HTTPConnectorResponse kHTTPResponseProxyAuthRequired = 190;  // 407, no proxy user
inline constexpr HTTPConnectorResponse kHTTPResponseProxyAuthFailed = 191;    // still 407 with credentials

// The largest answer body accepted (a larger one gives 68), and the most a gzip body may inflate to.
inline constexpr size_t kHTTPMaxBodySize = 64u << 20;

// Sends one HTTP or HTTPS request (libcurl) and waits for the whole answer on the calling thread.
//  - TLS: peer and host name always verified, TLS 1.2 at least, against the system's authorities
//    plus the PEM bundle named by the `caFile` setting. No redirect is followed.
//  - Proxy: `httpProxy`/`httpsProxy`/`noProxy` settings, else http_proxy/https_proxy/no_proxy from
//    the environment (either case). A 407 is answered once with the stored proxy credentials, by a
//    scheme the proxy offered (Basic, Digest, NTLM, Negotiate); a tunnel refused with 401 counts as
//    a 407. Without a stored user the second exchange goes out without credentials.
//  - Cancel: while an exchange runs, the process's cancel port (HTTPCancelPort) is bound when free;
//    a message with id 1 ends that exchange with 5. A cancel never outlives the exchange it ended.
//  - A gzip Content-Encoding (name and value in any case) is decoded, up to kHTTPMaxBodySize.
// One connector is used by one thread at a time; separate connectors may run on several threads.
// Never throws; the proxy password is never logged and is wiped on destruction.
class HTTPConnector {
 public:
  HTTPConnector();
  HTTPConnector(const HTTPConnector&) = delete;
  HTTPConnector& operator=(const HTTPConnector&) = delete;
  virtual ~HTTPConnector();

  // The logger for messages (component "HTTPConnector"); not owned; null writes nothing.
  void setLogger(Logger* logger);
  // Stores the credentials for a proxy's 407; an empty user stores nothing and gives false.
  bool setProxyCredentials(const std::string& user, const std::string& password);

  // Sends `request`; the answer's headers (a later equal name replaces an earlier value) and body
  // go to the outputs, also when the result is not 0.
  HTTPConnectorResponse SendHTTPRequest(const QUBOUtils::HTTPRequest& request,
                                        std::map<std::string, std::string>& responseHeaders,
                                        std::string& responseBody);

 protected:
  struct Exchange;
  // One exchange; the retry after a 407 applies the stored proxy credentials (see Exchange).
  HTTPConnectorResponse performRequest(const QUBOUtils::HTTPRequest& request, Exchange& exchange,
                                       std::map<std::string, std::string>& responseHeaders,
                                       std::string& responseBody);
  // The request's header lines: the defaults, then the caller's, each replacing one of its name.
  // False when a caller's header cannot be sent as it stands (CR, LF or NUL, or a bad name).
  bool setDefaultHeaders(const QUBOUtils::HTTPRequest& request, Exchange& exchange);

 private:
  std::string proxyUser;
  std::string proxyPassword;
  Logger* logger = nullptr;
  QUBOUtils::HTTPRequest request_;
};

}  // namespace qubo
