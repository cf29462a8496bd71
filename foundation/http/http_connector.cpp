/*
 * Implements HTTPConnector on libcurl's multi interface. SendHTTPRequest validates the method and
 * headers (setDefaultHeaders turns them into an Exchange's header lines) and runs performRequest.
 * On a 407 it runs a second Exchange with the stored proxy credentials and the schemes gathered
 * from the first answer's Proxy-Authenticate values. performRequest configures one easy handle and
 * points curl's header and body callbacks at the Exchange, which write straight into the caller's
 * map and string. It polls the transfer together with the cancel port's socket, then folds curl's
 * code, the CONNECT status and the response status into one HTTPConnectorResponse, and inflates
 * gzip bodies.
 */
#include "foundation/http/http_connector.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/http/curl_handles.h"
#include "foundation/http/gunzip_string.h"
#include "foundation/http/http_cancel_port.h"
#include "foundation/http/system_proxy.h"
#include "foundation/http/tls_policy.h"
#include "foundation/logging/log_level.h"
#include "foundation/threads/utils_log.h"

namespace qubo {
namespace {

constexpr const char* kComponent = "HTTPConnector";
// How long one wait for network activity or a cancel message may last before curl is asked again.
constexpr int kPollMilliseconds = 1000;

// curl_global_init must not run concurrently with other curl calls; the once flag gives every
// connector in the process one shared call, made by the first constructor. Its result is not
// checked.
void initialiseCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// strncasecmp gets the shared size, so neither view needs a terminator; views of different sizes
// never match.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         }) != text.end();
}

// Leading space and tab are removed, and at the end CR and LF as well, because curl passes each
// header line with its line ending.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// An HTTP token (method or header name): visible ASCII without separators.
bool isToken(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    // Bytes above 0x7e fail whether char is signed (negative, so not above 0x20) or unsigned;
    // space and control characters fail the first test.
    return c > 0x20 && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
  });
}

bool isHeaderValue(std::string_view text) {
  // The explicit length 3 puts the NUL into the set; a plain literal would stop at it and search
  // only for CR and LF.
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// The authentication schemes a 407's Proxy-Authenticate challenges offer, as CURLAUTH bits.
unsigned long proxyAuthSchemes(const std::vector<std::string>& challenges) {
  struct Scheme {
    std::string_view name;
    unsigned long bit;
  };
  static constexpr Scheme kSchemes[] = {{"Basic", CURLAUTH_BASIC},
                                        {"Digest", CURLAUTH_DIGEST},
                                        {"NTLM", CURLAUTH_NTLM},
                                        {"Negotiate", CURLAUTH_NEGOTIATE}};
  unsigned long schemes = 0;
  // Example: Basic realm=x, NTLM gives the words Basic and NTLM, so BASIC|NTLM. Parameters after a
  // comma, as in Digest realm=a, nonce=b, yield words such as nonce=b that match no scheme and add
  // nothing; no known scheme gives 0.
  for (const auto& challenge : challenges) {
    // A challenge starts the value or follows a comma; its scheme is the first word.
    size_t start = 0;
    while (start < challenge.size()) {
      const std::string_view rest = trim(std::string_view(challenge).substr(start));
      const size_t wordEnd = rest.find_first_of(" ,");
      const std::string_view word = rest.substr(0, wordEnd);
      for (const auto& scheme : kSchemes) {
        if (equalsIgnoringCase(word, scheme.name)) schemes |= scheme.bit;
      }
      // The comma is searched in the whole challenge from start, so a comma inside a quoted
      // parameter also starts a new word.
      const size_t comma = challenge.find(',', start);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return schemes;
}

// The result code for a transfer that curl ended with `code`.
HTTPConnectorResponse mapCurlError(CURLcode code, long verifyResult) {
  // Set-up and usage faults are reported as a cancel (5); codes not listed fall to 70.
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kHTTPResponseTimeout;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_NOT_BUILT_IN:
    case CURLE_BAD_FUNCTION_ARGUMENT:
      return kHTTPResponseCancelled;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kHTTPResponseNetDBError;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return kHTTPResponsePosixError;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_FILESIZE_EXCEEDED:
    case CURLE_WRITE_ERROR:
    case CURLE_PROXY:
      return kHTTPResponseHTTPError;
    case CURLE_PEER_FAILED_VERIFICATION:
      // OpenSSL's verification result narrows a failed peer check to an unknown root, a missing
      // issuer or an expired certificate.
      switch (verifyResult) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
          return kHTTPResponseSSLUnknownRoot;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
          return kHTTPResponseSSLNoRoot;
        case X509_V_ERR_CERT_HAS_EXPIRED:
          return kHTTPResponseSSLCertExpired;
        default:
          return kHTTPResponseSSLError;
      }
    default:
      return kHTTPResponseSSLError;
  }
}

}  // namespace

// What one exchange needs and collects.
struct HTTPConnector::Exchange {
  bool withCredentials = false;  // the retry after a 407
  unsigned long proxyAuth = 0;   // CURLAUTH bits for the retry
  // Built by setDefaultHeaders for the first exchange and copied unchanged into the retry.
  std::vector<std::string> headerLines;
  // The answer, filled by curl's callbacks on the calling thread.
  std::map<std::string, std::string>* headers = nullptr;
  std::string* body = nullptr;
  std::vector<std::string> proxyChallenges;  // Proxy-Authenticate values of the latest header block
  // Numbers the warnings for unreadable lines across the whole exchange.
  int unreadableHeaders = 0;
  // Set by onBody so the size error can be logged after the transfer.
  bool bodyTooLarge = false;
  Logger* logger = nullptr;

  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
};

// curl calls this once per received header line, status lines and the blank end line included;
// returning anything but length would abort the transfer.
size_t HTTPConnector::Exchange::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  const size_t length = size * count;
  const std::string_view line = trim(std::string_view(data, length));
  if (line.empty()) return length;  // end of a header block
  // Each status line starts a new header block (a proxy's CONNECT answer, then the server's).
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // Only the last block survives: the headers and challenges of a tunnel's CONNECT answer are
    // dropped when the server's status line arrives.
    exchange->headers->clear();
    exchange->proxyChallenges.clear();
    return length;
  }
  const size_t colon = line.find(':');
  // A line without a colon, or with an empty name, is skipped after a warning.
  if (colon == std::string_view::npos || colon == 0) {
    utilsLog(exchange->logger, kLogWarn, kComponent, "performRequest",
             "Unable to get HTTP response header key and value at index %d", exchange->unreadableHeaders++);
    return length;
  }
  const std::string name(trim(line.substr(0, colon)));
  const std::string value(trim(line.substr(colon + 1)));
  if (equalsIgnoringCase(name, "Proxy-Authenticate")) exchange->proxyChallenges.push_back(value);
  (*exchange->headers)[name] = value;
  return length;
}

size_t HTTPConnector::Exchange::onBody(char* data, size_t size, size_t count, void* self) {
  auto* exchange = static_cast<Exchange*>(self);
  const size_t length = size * count;
  // Checking before appending keeps the body at most kHTTPMaxBodySize: with the body 10 bytes
  // short of the limit, a 16-byte chunk is refused as a whole.
  if (exchange->body->size() + length > kHTTPMaxBodySize) {
    exchange->bodyTooLarge = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  exchange->body->append(data, length);
  return length;
}

HTTPConnector::HTTPConnector() { initialiseCurl(); }

// Zeroes the password's bytes before the string's memory is released.
HTTPConnector::~HTTPConnector() { explicit_bzero(proxyPassword.data(), proxyPassword.size()); }

void HTTPConnector::setLogger(Logger* newLogger) { logger = newLogger; }

bool HTTPConnector::setProxyCredentials(const std::string& user, const std::string& password) {
  if (user.empty()) {
    utilsLog(logger, kLogError, kComponent, "setProxyCredentials",
             "Empty userName while setting proxy credentials for HTTP request");
    return false;
  }
  // Zeroes the old password before the new value is assigned over it.
  explicit_bzero(proxyPassword.data(), proxyPassword.size());
  proxyUser = user;
  proxyPassword = password;
  return true;
}

HTTPConnectorResponse HTTPConnector::SendHTTPRequest(const QUBOUtils::HTTPRequest& request,
                                                     std::map<std::string, std::string>& responseHeaders,
                                                     std::string& responseBody) {
  Exchange first;
  if (request.url.empty() || request.method.empty() || !isToken(request.method) ||
      !setDefaultHeaders(request, first)) {
    utilsLog(logger, kLogError, kComponent, "SendHTTPRequest", "Invalid arguments to SendHTTPRequest");
    return kHTTPResponseInvalidArguments;
  }
  HTTPConnectorResponse result = performRequest(request, first, responseHeaders, responseBody);
  // Only kHTTPResponseProxyAuthRequired (190) leads to a second exchange.
  if (result != kHTTPResponseProxyAuthRequired) return result;

  // Answer the proxy's challenge once with the stored credentials, by a scheme it offered.
  responseBody.clear();
  // The retry reuses the already validated header lines and adds only the credential flag and the
  // offered schemes.
  Exchange retry;
  retry.headerLines = first.headerLines;
  retry.withCredentials = true;
  retry.proxyAuth = proxyAuthSchemes(first.proxyChallenges);
  // A proxy offering none of the four schemes ends the call with 5, without a retry.
  if (retry.proxyAuth == 0) {
    utilsLog(logger, kLogError, kComponent, "applyAuthenticationCredentials",
             "Failed to create authentication object from response in applyAuthenticationCredentials");
    return kHTTPResponseCancelled;
  }
  result = performRequest(request, retry, responseHeaders, responseBody);
  // With a stored user, a second 407 becomes 191; without one, the retry carried no credentials
  // and 190 stands.
  if (result == kHTTPResponseProxyAuthRequired && !proxyUser.empty()) result = kHTTPResponseProxyAuthFailed;
  return result;
}

bool HTTPConnector::setDefaultHeaders(const QUBOUtils::HTTPRequest& request, Exchange& exchange) {
  // Defaults come first; a caller's header replaces only the value of a default with the same
  // name.
  std::vector<std::pair<std::string, std::string>> headers = {
      {"User-Agent", "TavixApp"}, {"Content-Type", "text/xml; charset=utf-8"}, {"Connection", "close"}};
  if (request.acceptCompressed) headers.emplace_back("Accept-Encoding", "compress, gzip");
  for (const auto& [name, value] : request.headers) {
    // One unsendable caller header rejects the whole request, which SendHTTPRequest reports as 4.
    if (!isToken(name) || !isHeaderValue(value)) return false;
    // The body's own length is what goes out; a caller's figure could only contradict it.
    if (equalsIgnoringCase(name, "Content-Length")) continue;
    // Names match in any case and the earlier spelling is kept: a caller's user-agent of X gives
    // User-Agent: X. Among caller headers, a later one replaces an earlier one of the same name.
    auto same = std::find_if(headers.begin(), headers.end(),
                             [&key = name](const auto& header) { return equalsIgnoringCase(header.first, key); });
    if (same != headers.end()) {
      same->second = value;
    } else {
      headers.emplace_back(name, value);
    }
  }
  exchange.headerLines.clear();
  // Content-Length is sent only for a non-empty body.
  if (!request.body.empty()) {
    char length[48];
    std::snprintf(length, sizeof length, "Content-Length: %5zu", request.body.size());
    exchange.headerLines.push_back(length);
  }
  // curl would add "Accept: */*" and "Expect: 100-continue" of its own; a header named without a
  // value removes one, and "Name;" sends an empty value.
  const bool callerAccept = std::any_of(headers.begin(), headers.end(), [](const auto& header) {
    return equalsIgnoringCase(header.first, "Accept");
  });
  // Sending Accept without a value stops curl's own Accept line unless the caller supplied one.
  if (!callerAccept) exchange.headerLines.push_back("Accept:");
  exchange.headerLines.push_back("Expect:");
  for (const auto& [name, value] : headers) {
    // Example: a caller header X-Empty with an empty value goes out as X-Empty;.
    exchange.headerLines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  return true;
}

HTTPConnectorResponse HTTPConnector::performRequest(const QUBOUtils::HTTPRequest& request, Exchange& exchange,
                                                    std::map<std::string, std::string>& responseHeaders,
                                                    std::string& responseBody) {
  // Clearing here keeps anything left by the caller or by the first exchange out of this
  // exchange's results.
  responseHeaders.clear();
  responseBody.clear();
  // The callbacks write straight into the caller's map and string through these pointers.
  exchange.headers = &responseHeaders;
  exchange.body = &responseBody;
  exchange.logger = logger;

  const std::string url = request.port != 0 ? request.url + ":" + std::to_string(request.port) + request.path
                                            : request.url + request.path;
  utilsLog(logger, kLogDebug, kComponent, "performRequest", "URL: %s", url.c_str());

  CurlList headerList;
  for (const auto& line : exchange.headerLines) {
    // A failed append empties the list, which the check below turns into a set-up failure (5).
    if (!appendLine(headerList, line)) {
      headerList.reset();
      break;
    }
  }
  // Declared so that the easy handle goes before the multi handle and the list it uses.
  CurlMulti multi(curl_multi_init());
  CurlEasy easy(curl_easy_init());
  if (!easy || !multi || !headerList) {
    utilsLog(logger, kLogError, kComponent, "performRequest", "Unable to set up the HTTP request");
    return kHTTPResponseCancelled;
  }

  CURL* handle = easy.get();
  char errorText[CURL_ERROR_SIZE] = "";
  // secure tells applyProxyPolicy whether the URL is https, with the scheme matched in any case.
  const bool secure = url.size() >= 8 && equalsIgnoringCase(std::string_view(url).substr(0, 8), "https://");
  // Seconds become milliseconds, at least 1: a timeout of 30 gives 30000 ms, and 0 or a negative
  // value gives 1 ms.
  const long long timeoutMs = std::max<long long>(1, static_cast<long long>(request.timeout) * 1000);

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
  // Stops curl from using signals, which a multithreaded process needs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutMs));
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A 3xx answer is returned as it stands, with result 0.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  applyTlsPolicy(handle);
  applyProxyPolicy(handle, SystemProxy::current(), secure);
  // Without a stored user the retry goes out as the first did: an empty name is no credential.
  if (exchange.withCredentials && !proxyUser.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, exchange.proxyAuth);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
  // A body always goes out as POST fields, with the verb replaced for other methods such as PUT.
  // Without a body, HEAD skips the answer's body, GET is curl's default and any other method is
  // set verbatim.
  if (!request.body.empty()) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // curl refuses an answer whose announced length exceeds the limit (CURLE_FILESIZE_EXCEEDED);
  // onBody covers bodies that grow past it without an announced length.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kHTTPMaxBodySize));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);

  // Run the transfer, waking for network activity and for messages on the cancel port.
  HTTPCancelPort cancelPort;
  bool cancelled = false;
  CURLcode code = CURLE_FAILED_INIT;
  curl_multi_add_handle(multi.get(), handle);
  while (true) {
    int running = 0;
    // A multi error ends the loop with code still CURLE_FAILED_INIT, which maps to 5.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      break;
    }
    // The port is bound for this exchange only. When another object holds it, fd() is -1 and the
    // count of 0 below keeps curl from using it, so the loop waits on curl alone.
    curl_waitfd port{cancelPort.fd(), CURL_WAIT_POLLIN, 0};
    // Wakes on curl's sockets or timers, on the port, or after kPollMilliseconds at most.
    if (curl_multi_poll(multi.get(), &port, cancelPort.valid() ? 1 : 0, kPollMilliseconds, nullptr) !=
        CURLM_OK) {
      break;
    }
    // receiveCancel drains every pending message; only an accepted cancel stops the transfer, and
    // other messages let it run on.
    if ((port.revents & CURL_WAIT_POLLIN) != 0 && cancelPort.receiveCancel()) {
      cancelled = true;
      break;
    }
  }
  // The easy handle leaves the multi handle before either is destroyed.
  curl_multi_remove_handle(multi.get(), handle);
  utilsLog(logger, kLogDebug, kComponent, "performRequest", "HTTP stream status received: %d.",
           static_cast<int>(code));

  if (cancelled) {
    utilsLog(logger, kLogInfo, kComponent, "performRequest", "HTTP request cancelled");
    return kHTTPResponseCancelled;
  }
  // A proxy refusing the tunnel answers like a proxy refusing a plain request. Some proxies refuse
  // wrong credentials for a tunnel with 401 rather than 407: from the proxy, both mean the same.
  long connectStatus = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  // Example: a tunnel refused with 401 counts as 407, and any CONNECT status from 400 up overrides
  // the response code.
  if (connectStatus == 401) connectStatus = 407;
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (connectStatus >= 400) status = connectStatus;
  // A refused tunnel ends with a curl error, yet a 407 still goes on to the answer handling below
  // so that the retry can happen.
  if (code != CURLE_OK && status != 407) {
    if (exchange.bodyTooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      utilsLog(logger, kLogError, kComponent, "performRequest", "Response message is larger than %zu bytes",
               kHTTPMaxBodySize);
    }
    // A tunnel refused with another status, such as 403, is returned as that status.
    if (connectStatus >= 400 && connectStatus <= 599) {
      utilsLog(logger, kLogError, kComponent, "performRequest", "received response code %ld", connectStatus);
      return static_cast<HTTPConnectorResponse>(connectStatus);
    }
    // Stays X509_V_OK when curl has no verification result to give.
    long verifyResult = X509_V_OK;
    curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
    const HTTPConnectorResponse result = mapCurlError(code, verifyResult);
    if (result == kHTTPResponseTimeout) {
      utilsLog(logger, kLogError, kComponent, "performRequest", "HTTP request timed out after %d s",
               request.timeout);
      return result;
    }
    utilsLog(logger, kLogError, kComponent, "performRequest", "Stream error: %d, %d", result,
             static_cast<int>(code));
    utilsLog(logger, kLogError, kComponent, "performRequest", "%s",
             errorText[0] != '\0' ? errorText : curl_easy_strerror(code));
    return result;
  }

  // Statuses below 400, 1xx to 3xx included, give 0.
  HTTPConnectorResponse result = kHTTPResponseOK;
  utilsLog(logger, kLogDebug, kComponent, "performRequest", "HTTP status code received: %ld.", status);
  if (status == 407) {
    utilsLog(logger, kLogError, kComponent, "performRequest",
             "HTTP Request Status code received: 407. The proxy requires authentication.");
    result = kHTTPResponseProxyAuthRequired;
  } else if (status >= 400 && status <= 599) {
    utilsLog(logger, kLogError, kComponent, "performRequest", "received response code %ld", status);
    result = static_cast<HTTPConnectorResponse>(status);
  }

  utilsLog(logger, kLogDebug, kComponent, "performRequest", "Reading HTTP response header...");
  if (responseHeaders.empty()) {
    utilsLog(logger, kLogError, kComponent, "performRequest", "Response Header count is 0.");
  }
  utilsLog(logger, kLogDebug, kComponent, "performRequest", "Reading HTTP response message...");
  if (responseBody.empty()) {
    utilsLog(logger, kLogError, kComponent, "performRequest", "Response message is empty");
  } else {
    utilsLog(logger, kLogDebug, kComponent, "performRequest", "RESPONSE Message- \n %s",
             responseBody.c_str());
  }

  // The map's keys are case-sensitive, so the name is found by a scan; a value that merely
  // contains gzip, as x-gzip does, counts.
  const auto encoding = std::find_if(responseHeaders.begin(), responseHeaders.end(), [](const auto& header) {
    return equalsIgnoringCase(header.first, "Content-Encoding") &&
           containsIgnoringCase(header.second, "gzip");
  });
  if (encoding != responseHeaders.end()) {
    std::string plain;
    // On failure the compressed body stays in place and the result is unchanged.
    if (gunzipString(responseBody, plain, kHTTPMaxBodySize)) {
      responseBody = std::move(plain);
    } else {
      utilsLog(logger, kLogWarn, kComponent, "performRequest", "Some error occured in unzip");
    }
  }
  return result;
}

}  // namespace qubo
