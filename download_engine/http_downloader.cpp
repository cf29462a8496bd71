/*
 * HTTP transfers for one download connection over libcurl. HEAD requests run blocking with
 * curl_easy_perform. A GET for the whole file or one byte range is added to the calling thread's
 * multi handle and advanced only inside readWithRunLoop, where onBody copies body bytes straight
 * into the caller's buffer and keeps any excess in spill_. Each response is checked on its first
 * body bytes and again at the end of the transfer (status, Content-Range, length), and failures
 * land in lastError_ under mutex_. Another thread can interrupt a read with wakeup or close, which
 * meet the reader through cancelled_, curl_multi_wakeup and the readDone_ condition.
 */
#include "download_engine/http_downloader.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "download_engine/curl_share.h"
#include "download_engine/download_error_policy.h"
#include "download_engine/engine_constants.h"
#include "download_engine/engine_logger.h"
#include "download_engine/http_session.h"
#include "foundation/http/curl_handles.h"
#include "foundation/http/tls_policy.h"

namespace gde {

namespace {

constexpr long kMaxRedirects = 20;
constexpr long kReceiveBuffer = 64 * 1024;
// At most 10 passes of up to 1000 ms each. A read that sees no bytes for about 10 s returns
// kReadData with 0 bytes, so the caller can check its own state.
constexpr int kReadPasses = 10;
constexpr int kPassMilliseconds = 1000;
// 18002 waits of 100 ms, about 30 minutes, bound how long close waits for a running read.
constexpr int kClosePolls = 18002;

// The multi handle of the calling thread: its connection cache keeps keep-alive connections for the
// next request of the same thread.
struct ThreadMulti {
  // Created on first use, after engineCurlShare; MAXCONNECTS 4 caps the connections the cache
  // keeps.
  qubo::CurlMulti multi;
  CURLM* get() {
    if (!multi) {
      engineCurlShare();
      multi.reset(curl_multi_init());
      if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 4L);
    }
    return multi.get();
  }
};
// Each thread has its own multi. sendGet records the sending thread's multi in multi_, and later
// reads drive that multi.
thread_local ThreadMulti tlMulti;

// Header names are stored lowercased so that lookups ignore case.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t\r\n");
  return text.substr(b, e - b + 1);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it is kept as is: "100%" stays "100%", while "%41" becomes
// "A".
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Control bytes, space, bytes from 0x7f up and the listed characters become uppercase %XX. '/',
// ':', '?' and '&' pass, so a whole URL can go through.
std::string escape(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("\"%<>\\^`{|}", c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// If-Range takes only a strong validator, so an empty ETag or one starting with W/ is not used.
bool isStrongEtag(const std::string& etag) { return !etag.empty() && etag.rfind("W/", 0) != 0; }

}  // namespace

HttpDownloader::HttpDownloader() = default;

// A handle left when the owner thread never closed goes with the members; libcurl detaches it from its
// multi.
HttpDownloader::~HttpDownloader() { close(); }

bool HttpDownloader::init(HttpSession* session) {
  // A second init on a live object changes nothing. Otherwise the previous handle is dropped and
  // the flags that close set are cleared.
  if (initialised_) return true;
  releaseHandle();
  session_ = session;
  cancelled_ = false;
  requestSent_ = false;
  wakeRequested_ = false;
  {
    std::lock_guard<Mutex> lock(mutex_);
    readInProgress_ = false;
    lastError_ = DownloadError();
  }
  // A null session leaves the object uninitialised, with kErrNotInitialised recorded.
  initialised_ = session != nullptr;
  if (!session) setError(kErrNotInitialised, 0, "");
  return initialised_;
}

std::string HttpDownloader::buildUrl(const DownloadPreference& preference, const std::string& host,
                                     const std::string& path) {
  std::string scheme = preference.secure ? "https://" : "http://";
  std::string url = scheme + (host.empty() ? preference.host : host);
  bool defaultPort = preference.secure ? preference.port == 443 : preference.port == 80;
  if (!defaultPort) url += ":" + std::to_string(preference.port);
  url += "/";
  url += path.empty() ? preference.path : path;
  return escape(unescape(url));
}

int32_t HttpDownloader::errorTypeForStatus(long status) {
  // 100, 200 to 206 and 304 count as success; unlisted codes such as 403 or 500 fall to
  // kErrHttpOther.
  if (status == 100 || (status >= 200 && status <= 206) || status == 304) return kErrNone;
  switch (status) {
    case 401:
      return kErrServerAuth;
    case 404:
      return kErrNotFound;
    case 407:
      return kErrProxyAuth;
    case 408:
      return kErrTimeout;
    case 503:
    case 504:
      return kErrIntermittentHttp;
    default:
      return kErrHttpOther;
  }
}

void HttpDownloader::setError(int32_t type, int32_t code, const std::string& message) {
  std::lock_guard<Mutex> lock(mutex_);
  lastError_ = DownloadError{type, code, message, 0, 0};
}

bool HttpDownloader::checkStatus(long status) {
  {
    std::lock_guard<Mutex> lock(mutex_);
    // The code is kept even on success, for statusCode() and the range probe.
    statusCode_ = static_cast<uint32_t>(status);
  }
  int32_t type = errorTypeForStatus(status);
  if (type == kErrNone) return true;
  if (type == kErrHttpOther) getGDELogger()->error(nullptr, "Http error has occured - %ld", status);
  getGDELogger()->error(nullptr, "The error has come and the http error code is - %ld", status);
  setError(type, static_cast<int32_t>(status), "");
  return false;
}

bool HttpDownloader::checkRangeAnswer() {
  long status = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
  // Anything but 206 carries the whole file and is rejected. This includes the 200 a server sends
  // when If-Range no longer matches.
  if (status != 206) {
    getGDELogger()->error(nullptr, "a byte range request was answered with status %ld", status);
    setError(kErrHttpOther, static_cast<int32_t>(status),
             "The server did not answer the byte range request with the requested bytes");
    return false;
  }
  auto it = pendingHeaders_.find("content-range");
  unsigned long long first = 0, last = 0;
  char total[32] = {};
  // The header must name exactly the requested bytes: for 100-199 of a 1000-byte file, "bytes
  // 100-199/1000" passes and "bytes 0-999/1000" fails.
  bool ok = it != pendingHeaders_.end() &&
            std::sscanf(it->second.c_str(), "bytes %llu-%llu/%31s", &first, &last, total) == 3 &&
            first == rangeStart_ && last == rangeEnd_;
  uint64_t remote = session_ ? session_->remoteSize() : 0;
  // The total is compared only when the remote size is known and the server did not send '*'.
  if (ok && remote != 0 && std::strcmp(total, "*") != 0) ok = std::strtoull(total, nullptr, 10) == remote;
  auto enc = pendingHeaders_.find("content-encoding");
  // Content decoding is off, so any encoding other than identity would put encoded bytes into the
  // file.
  if (ok && enc != pendingHeaders_.end() && lower(enc->second) != "identity") ok = false;
  if (!ok) {
    getGDELogger()->error(nullptr, "the server's Content-Range does not match the requested bytes %llu-%llu",
                          static_cast<unsigned long long>(rangeStart_),
                          static_cast<unsigned long long>(rangeEnd_));
    setError(kErrHttpOther, 206, "The server's Content-Range does not match the requested byte range");
  }
  return ok;
}

bool HttpDownloader::checkAnswer(long status) {
  if (!checkStatus(status)) return false;
  if (ranged_) return checkRangeAnswer();
  if (status == 206) {
    // Part of the file where the whole was asked for: written from offset 0 it would be corrupt.
    getGDELogger()->error(nullptr, "a whole-file request was answered with part of the file (206)");
    setError(kErrHttpOther, 206, "The server answered a whole-file request with part of the file");
    return false;
  }
  return true;
}

// For range 100-199 the expected length is 100. With complete false, as on every body chunk, only
// overflow fails; at the end of the transfer a short body also fails, as a dropped connection.
bool HttpDownloader::checkBodyLength(bool complete) {
  const uint64_t expected = ranged_ ? rangeEnd_ - rangeStart_ + 1 : (session_ ? session_->remoteSize() : 0);
  // A whole-file request of unknown size has nothing to check against.
  if (!ranged_ && expected == 0) return true;
  if (bodyBytes_ > expected) {
    getGDELogger()->error(nullptr, "the server sent more bytes than requested");
    setError(kErrHttpOther, 206,
             ranged_ ? "The server sent more bytes than the requested byte range"
                     : "The server sent more bytes than the size of the file");
    return false;
  }
  if (complete && bodyBytes_ < expected) {
    getGDELogger()->error(nullptr, "Http connection dropped (-4 ISSUE encountered)");
    setError(kErrConnection, 206, "Connection Dropped");
    return false;
  }
  return true;
}

void HttpDownloader::mapCurlError(CURL* easy, CURLcode code) {
  long connectCode = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  // A proxy refusing the CONNECT with 407 takes precedence over whatever curl code the failure
  // produced.
  if (connectCode == 407) {
    getGDELogger()->error(nullptr, "The error has come and the http error code is - %d", 407);
    setError(kErrProxyAuth, 407, "");
    return;
  }
  const char* text = curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      getGDELogger()->error(nullptr, "NetDBError error has occured - %d", static_cast<int>(code));
      setError(kErrUnreachable, code, "Network unavailable.");
      return;
    case CURLE_COULDNT_CONNECT: {
      long osErrno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
      int32_t type = kErrUnreachable;
      const char* suffix = "ERROR_HTTP_SERVER_UNREACHABLE";
      // The socket errno picks the type: refused or reset is a connection error, a timeout is a
      // timeout, and anything else is unreachable.
      if (osErrno == ECONNREFUSED || osErrno == ENETRESET) {
        type = kErrConnection;
        suffix = "ERROR_HTTP_CONNECTION_ERR";
      } else if (osErrno == ETIMEDOUT) {
        type = kErrTimeout;
        suffix = "HTTP Request Timeout";
      }
      getGDELogger()->error(nullptr, "handleErrorDomainPosixError error has occured - %ld %s", osErrno,
                            suffix);
      setError(type, static_cast<int32_t>(osErrno), std::strerror(static_cast<int>(osErrno)));
      return;
    }
    case CURLE_OPERATION_TIMEDOUT:
      getGDELogger()->error(nullptr, "handleErrorDomainPosixError error has occured - %d %s", ETIMEDOUT,
                            "HTTP Request Timeout");
      setError(kErrTimeout, ETIMEDOUT, text);
      return;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      getGDELogger()->error(nullptr, "Http connection dropped (-4 ISSUE encountered)");
      setError(kErrConnection, code, "Connection Dropped");
      return;
    case CURLE_WEIRD_SERVER_REPLY:
      getGDELogger()->error(nullptr, "Http error has occured - %d", static_cast<int>(code));
      setError(kErrIntermittentParse, code, "Could not parse the request/response.");
      return;
    case CURLE_TOO_MANY_REDIRECTS:
      getGDELogger()->error(nullptr, "Http error has occured - %d", static_cast<int>(code));
      setError(kErrRedirectLoop, code, "A loop was detected during redirection.");
      return;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      getGDELogger()->error(nullptr, "Http error has occured - %d", static_cast<int>(code));
      setError(kErrNotFound, code, "Could not retreive url for request/response.");
      return;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      getGDELogger()->error(nullptr, "CFReadStreamGetError returned kCFStreamErrorDomainSSL (%d, %d)\n", 3,
                            static_cast<int>(code));
      setError(kErrHttpOther, code, text);
      return;
    case CURLE_PROXY: {
      long proxyError = 0;
      curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxyError);
      // Only a proxy that could not resolve the host counts as unreachable; other proxy failures
      // are connection errors.
      int32_t type = proxyError == CURLPX_RESOLVE_HOST ? kErrUnreachable : kErrConnection;
      setError(type, code, text);
      return;
    }
    default:
      getGDELogger()->error(nullptr, "Http error has occured - %d", static_cast<int>(code));
      setError(kErrOtherNetwork, code, "An unknown error has occured.");
      return;
  }
}

void HttpDownloader::configure(CURL* easy, const DownloadPreference& pref, const std::string& url,
                               bool head) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, engineCurlShare());
  // NOSIGNAL keeps libcurl from using signals, which threaded use with timeouts needs.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  qubo::applyTlsPolicy(easy);
  // Redirects may go only to http or https, at most 20 hops. UNRESTRICTED_AUTH 0 keeps credentials
  // from being sent to another host after a redirect.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  // Body bytes stay exactly as sent, so counts match Content-Length and Content-Range.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // An empty cookie file turns on libcurl's cookie engine without reading any file.
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_USERAGENT, pref.userAgent.c_str());
  // The list is a member because libcurl uses it until the transfer ends; it is rebuilt for each
  // request.
  headerList_.reset();
  for (const auto& header : pref.headerArray) {
    qubo::appendLine(headerList_, header.headerName + ": " + header.headerValue);
  }
  // With If-Range, a server whose file changed answers 200 with the whole file, which
  // checkRangeAnswer rejects.
  if (!head && ranged_ && session_ && isStrongEtag(session_->etag())) {
    qubo::appendLine(headerList_, "If-Range: " + session_->etag());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList_.get());

  auto proxies = session_ ? session_->proxyManager() : nullptr;
  qubo::applyProxyPolicy(easy, proxies ? proxies->rule() : qubo::SystemProxy(), pref.secure != 0);
  curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
  curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  if (!pref.serverUserName.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, pref.serverUserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, pref.serverPassword.c_str());
  }
  if (!pref.proxyUserName.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, pref.proxyUserName.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, pref.proxyPassword.c_str());
  }

  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeout.count()));
  // A transfer slower than 1 byte per second for kLowSpeedTime is aborted.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kLowSpeedTime.count()));
  if (head) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(kHeadTimeout.count()));
  } else {
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBuffer);
    // GETs get an overall timeout only during the byte-range probe; a normal download may run as
    // long as it keeps moving.
    if (probeTimeout_) curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(kHeadTimeout.count()));
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpDownloader::onHeader);
  // The callbacks receive this object, so it must not move or be destroyed while the handle is
  // alive.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpDownloader::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpDownloader::onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
}

size_t HttpDownloader::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* me = static_cast<HttpDownloader*>(self);
  size_t n = size * count;
  std::string line(data, n);
  // A status line starts a new response, so headers of redirect hops are dropped and only the last
  // response's headers remain.
  if (line.rfind("HTTP/", 0) == 0) {
    me->pendingHeaders_.clear();
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string::npos)
    me->pendingHeaders_[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
  return n;
}

size_t HttpDownloader::onBody(char* data, size_t size, size_t count, void* self) {
  auto* me = static_cast<HttpDownloader*>(self);
  size_t n = size * count;
  // Returning fewer bytes than given makes libcurl stop the transfer with a write error.
  if (me->cancelled_) return 0;
  // Status and range are checked once, on the first body bytes, before anything is stored.
  if (!me->statusChecked_) {
    me->statusChecked_ = true;
    long status = 0;
    curl_easy_getinfo(me->easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (!me->checkAnswer(status)) {
      me->abortedWithError_ = true;
      return 0;
    }
  }
  me->bodyBytes_ += n;
  if (!me->checkBodyLength(false)) {
    me->abortedWithError_ = true;
    return 0;
  }
  size_t direct = 0;
  // Example: a 4096-byte buffer with 1000 bytes filled receives 3096 bytes of a 16384-byte
  // callback, and the other 13288 go to spill_.
  if (me->target_ && me->targetLen_ < me->targetCap_) {
    direct = std::min<size_t>(n, me->targetCap_ - me->targetLen_);
    std::memcpy(me->target_ + me->targetLen_, data, direct);
    me->targetLen_ += static_cast<uint32_t>(direct);
  }
  if (direct < n) me->spill_.insert(me->spill_.end(), data + direct, data + n);
  return n;
}

int HttpDownloader::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return aborts the transfer, so cancelling also ends a blocking HEAD.
  return static_cast<HttpDownloader*>(self)->cancelled_ ? 1 : 0;
}

void HttpDownloader::releaseHandle() {
  // The easy handle leaves its multi before it is freed. Spilled bytes belong to the old transfer
  // and are dropped.
  if (easy_ && multi_) curl_multi_remove_handle(multi_, easy_.get());
  easy_.reset();
  multi_ = nullptr;
  headerList_.reset();
  spill_.clear();
  spillOffset_ = 0;
}

bool HttpDownloader::headRequest(const std::string& path, bool wantSize, uint64_t* size) {
  if (!initialised_ || !session_) {
    setError(kErrNotInitialised, 0, "");
    return false;
  }
  // HEAD runs blocking on the calling thread through curl_easy_perform and does not use the multi.
  releaseHandle();
  requestSent_ = false;
  {
    std::lock_guard<Mutex> lock(mutex_);
    owner_ = std::this_thread::get_id();
  }
  DownloadPreference pref = session_->preference();
  ranged_ = false;
  pendingHeaders_.clear();
  easy_.reset(curl_easy_init());
  if (!easy_) {
    setError(kErrOtherNetwork, 0, "failed to create a request");
    return false;
  }
  configure(easy_.get(), pref, buildUrl(pref, "", path), true);
  CURLcode rc = curl_easy_perform(easy_.get());
  bool ok = false;
  if (cancelled_) {
    ok = false;
  } else if (rc != CURLE_OK) {
    mapCurlError(easy_.get(), rc);
  } else {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    {
      std::lock_guard<Mutex> lock(mutex_);
      responseHeaders_ = pendingHeaders_;
    }
    ok = checkStatus(status);
    if (ok && wantSize) {
      uint64_t length = 0;
      auto it = pendingHeaders_.find("content-length");
      // A missing, empty or non-numeric Content-Length gives 0, the unknown size.
      if (it == pendingHeaders_.end() || it->second.empty() ||
          it->second.find_first_not_of("0123456789") != std::string::npos) {
        length = 0;
      } else {
        length = std::strtoull(it->second.c_str(), nullptr, 10);
      }
      *size = length;
    }
    auto cookie = pendingHeaders_.find("set-cookie");
    if (cookie != pendingHeaders_.end()) session_->setCookie(cookie->second);
  }
  // The handle is freed right away and requestSent_ stays false, so the next sendGet builds a new
  // one.
  easy_.reset();
  headerList_.reset();
  return ok;
}

bool HttpDownloader::getRemoteFileSize(uint64_t* size) {
  *size = 0;
  return headRequest("", true, size);
}

bool HttpDownloader::createAndSendRequest(const std::string& path) {
  return headRequest(path, false, nullptr);
}

bool HttpDownloader::getHeaderValue(const std::string& name, std::string* value) {
  std::lock_guard<Mutex> lock(mutex_);
  // A missing header yields an empty value; the call itself always returns true.
  auto it = responseHeaders_.find(lower(name));
  *value = it == responseHeaders_.end() ? "" : it->second;
  return true;
}

bool HttpDownloader::probeByteRangeSupport(uint64_t expectedSize, bool forceHead) {
  DownloadPreference pref = session_ ? session_->preference() : DownloadPreference();
  bool haveResponse = false;
  {
    std::lock_guard<Mutex> lock(mutex_);
    haveResponse = !responseHeaders_.empty();
  }
  // A HEAD is sent only when forced or when no response headers are stored yet.
  if ((forceHead || !haveResponse) && !createAndSendRequest(pref.path)) return false;
  std::string acceptRanges;
  getHeaderValue("Accept-Ranges", &acceptRanges);
  getGDELogger()->info(
      "Header Field for Accept-Ranges is %s But skipping it as it can be wrong if the Firewall/Proxy is "
      "there in "
      "network",
      acceptRanges.c_str());
  // The test asks for the last two bytes. For 1000 bytes it requests 998-999 and accepts only
  // status 206, Content-Length "2" and two bytes read. Sizes under 2 skip the test and count as
  // supported.
  if (expectedSize < 2) return true;
  auto started = std::chrono::steady_clock::now();
  DownloadErrorPolicy policy;
  // probeTimeout_ gives these GETs the overall timeout kHeadTimeout.
  probeTimeout_ = true;
  for (int attempt = 1;; ++attempt) {
    // close followed by init resets the connection for each attempt; init clears the cancelled_
    // flag that close set.
    close();
    init(session_);
    uint8_t bytes[2];
    uint32_t total = 0;
    int result = kReadFailed;
    if (sendRangeRequest(expectedSize - 2, expectedSize - 1)) {
      for (;;) {
        uint32_t got = 0;
        // Reads continue into the unfilled part of the two-byte buffer until the result is no
        // longer kReadData.
        result = readWithRunLoop(bytes + total, &got, 2 - total);
        total += got;
        if (result != kReadData) break;
      }
    }
    if (result == kReadEnd) {
      std::string status = std::to_string(statusCode());
      std::string length;
      {
        std::lock_guard<Mutex> lock(mutex_);
        auto it = responseHeaders_.find("content-length");
        length = it == responseHeaders_.end() ? "" : it->second;
      }
      close();
      probeTimeout_ = false;
      if (status == "206" && length == "2" && total == 2) return true;
      getGDELogger()->info(
          "Status Code: %s and Content-Length: %s does not match the criteria of byte range "
          "acceptance by server",
          status.c_str(), length.c_str());
      return false;
    }
    DownloadError error;
    getLastError(&error);
    close();
    // Only errors the policy classes as retryable are tried again. Attempts must stay under
    // kProbeAttempts and elapsed time under kProbeBudget, with a kProbeRetryDelay wait between
    // them.
    int action = policy.classifyError(error);
    auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    if (action != DLE_ACTION_RETRY) break;
    if (attempt < kProbeAttempts && elapsed < kProbeBudget) {
      getGDELogger()->info(
          "Byte-Range Call: some intermittent error while fetching remote file size. Retrying now. "
          "Error code is %d and error type is %d",
          error.code, error.type);
      std::this_thread::sleep_for(kProbeRetryDelay);
      continue;
    }
    getGDELogger()->info(
        "Byte-Range Call: Retry Count: %d reached for byte and total time taken in seconds is %d", attempt,
        static_cast<int>(elapsed.count()));
    break;
  }
  probeTimeout_ = false;
  return false;
}

bool HttpDownloader::sendRangeRequest(uint64_t start, uint64_t end) { return sendGet(true, start, end); }

bool HttpDownloader::sendRequest() {
  bool ok = sendGet(false, 0, 0);
  getGDELogger()->info("Stream status %d", ok ? 1 : 7);
  return ok;
}

bool HttpDownloader::sendGet(bool ranged, uint64_t start, uint64_t end) {
  if (!initialised_ || !session_) {
    setError(kErrNotInitialised, 0, "");
    return false;
  }
  // While a request is in flight, a second send is a no-op; close and headRequest clear
  // requestSent_.
  if (requestSent_) return true;
  releaseHandle();
  DownloadPreference pref = session_->preference();
  ranged_ = ranged;
  rangeStart_ = start;
  rangeEnd_ = end;
  bodyBytes_ = 0;
  statusChecked_ = false;
  abortedWithError_ = false;
  transferDone_ = false;
  transferResult_ = CURLE_OK;
  pendingHeaders_.clear();
  wakeRequested_ = false;
  easy_.reset(curl_easy_init());
  if (!easy_) {
    setError(kErrOtherNetwork, 0, "failed to create a request");
    return false;
  }
  configure(easy_.get(), pref, buildUrl(pref, "", ""), false);
  if (ranged) {
    // The range is inclusive: start 0 and end 99 ask for 100 bytes.
    std::string range = std::to_string(start) + "-" + std::to_string(end);
    curl_easy_setopt(easy_.get(), CURLOPT_RANGE, range.c_str());
  }
  // The handle joins the sending thread's multi, and nothing moves until readWithRunLoop drives
  // it.
  multi_ = tlMulti.get();
  {
    std::lock_guard<Mutex> lock(mutex_);
    // owner_ marks the thread whose multi holds the handle; close frees the handle only on that
    // thread.
    owner_ = std::this_thread::get_id();
    responseHeaders_.clear();
    statusCode_ = 0;
  }
  if (curl_multi_add_handle(multi_, easy_.get()) != CURLM_OK) {
    setError(kErrOtherNetwork, 0, "failed to start a request");
    releaseHandle();
    return false;
  }
  requestSent_ = true;
  return true;
}

void HttpDownloader::finishTransfer(CURLcode code) {
  transferDone_ = true;
  transferResult_ = code;
  {
    std::lock_guard<Mutex> lock(mutex_);
    responseHeaders_ = pendingHeaders_;
  }
  auto cookie = pendingHeaders_.find("set-cookie");
  if (cookie != pendingHeaders_.end() && session_) session_->setCookie(cookie->second);
  // After a cancel, or when a callback already recorded an error, that error is kept instead of
  // curl's generic one.
  if (cancelled_ || abortedWithError_) return;
  if (code != CURLE_OK) {
    mapCurlError(easy_.get(), code);
    abortedWithError_ = true;
    return;
  }
  // An empty body never reaches onBody, so its status is checked here.
  if (!statusChecked_) {
    statusChecked_ = true;
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    if (!checkAnswer(status)) {
      abortedWithError_ = true;
      return;
    }
  }
  // Example: range 100-199 ending after 60 bytes fails as a dropped connection.
  if (!checkBodyLength(true)) abortedWithError_ = true;
}

int HttpDownloader::readWithRunLoop(uint8_t* buffer, uint32_t* bytesRead, uint32_t maxLength) {
  *bytesRead = 0;
  // Results: kReadData with bytes (0 after about 10 s without any), kReadEnd once the body is
  // complete, and kReadFailed on error or cancel.
  if (cancelled_ || !easy_) return kReadFailed;
  if (!initialised_) {
    setError(kErrNotInitialised, 0, "");
    return kReadNotInitialised;
  }
  {
    std::lock_guard<Mutex> lock(mutex_);
    if (cancelled_) return kReadFailed;
    readInProgress_ = true;
    // These are published under mutex_ so that wakeup and close on other threads can reach the
    // running poll.
    activeMulti_ = multi_;
  }
  int result = kReadData;
  size_t spillLeft = spill_.size() - spillOffset_;
  // Spilled bytes are handed out before end or failure is reported, so data that came with the
  // last callback is not lost.
  if (spillLeft > 0) {
    size_t n = std::min<size_t>(spillLeft, maxLength);
    std::memcpy(buffer, spill_.data() + spillOffset_, n);
    spillOffset_ += n;
    if (spillOffset_ == spill_.size()) {
      spill_.clear();
      spillOffset_ = 0;
    }
    *bytesRead = static_cast<uint32_t>(n);
  } else if (transferDone_) {
    result = abortedWithError_ ? kReadFailed : kReadEnd;
  } else {
    // target_ points into the caller's buffer only for this call and is cleared before returning.
    target_ = buffer;
    targetCap_ = maxLength;
    targetLen_ = 0;
    for (int pass = 0; pass < kReadPasses && !cancelled_; ++pass) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_.get()) finishTransfer(msg->data.result);
      }
      // A pass ends the wait as soon as bytes, the end of the transfer or a wakeup arrive;
      // exchange consumes the wakeup.
      if (targetLen_ > 0 || !spill_.empty() || transferDone_ || wakeRequested_.exchange(false)) break;
      // curl_multi_wakeup, called from wakeup or close, ends this poll early.
      curl_multi_poll(multi_, nullptr, 0, kPassMilliseconds, nullptr);
    }
    target_ = nullptr;
    *bytesRead = targetLen_;
    // After a cancel, the bytes copied during this call are not reported.
    if (cancelled_) {
      result = kReadFailed;
      *bytesRead = 0;
    } else if (*bytesRead == 0 && spill_.empty() && transferDone_) {
      result = abortedWithError_ ? kReadFailed : kReadEnd;
    }
  }
  // A finished or failed transfer leaves the multi at once; a cancelled one is left for
  // releaseHandle.
  if (result == kReadEnd || (result == kReadFailed && !cancelled_)) {
    curl_multi_remove_handle(multi_, easy_.get());
  }
  {
    std::lock_guard<Mutex> lock(mutex_);
    readInProgress_ = false;
    activeMulti_ = nullptr;
  }
  // This lets a close that is waiting on readInProgress_ continue.
  readDone_.notify_all();
  return result;
}

void HttpDownloader::wakeup() {
  // The flag is set before the lock so that a read between two passes also stops waiting.
  wakeRequested_ = true;
  std::lock_guard<Mutex> lock(mutex_);
  if (readInProgress_ && activeMulti_) curl_multi_wakeup(activeMulti_);
}

void HttpDownloader::close() {
  bool owner = false;
  {
    std::unique_lock<Mutex> lock(mutex_);
    initialised_ = false;
    requestSent_ = false;
    // cancelled_ makes onBody and onProgress abort the transfer at their next call.
    cancelled_ = true;
    if (readInProgress_) {
      if (activeMulti_) curl_multi_wakeup(activeMulti_);
      for (int poll = 0; readInProgress_ && poll < kClosePolls; ++poll) {
        readDone_.wait_for(lock, std::chrono::milliseconds(100));
      }
      if (readInProgress_) {
        getGDELogger()->error(nullptr, "Someone is waiting on streams and still blocked. Fatal Condition");
      }
    }
    // The handle belongs to the owner thread's multi. A call from another thread, or one made
    // while a read is still running, leaves it in place until the owner next calls init,
    // headRequest, sendGet or close.
    owner = owner_ == std::this_thread::get_id() && !readInProgress_;
  }
  if (owner) releaseHandle();
}

void HttpDownloader::getLastError(DownloadError* error) {
  std::lock_guard<Mutex> lock(mutex_);
  *error = lastError_;
}

uint32_t HttpDownloader::statusCode() {
  std::lock_guard<Mutex> lock(mutex_);
  return statusCode_;
}

}  // namespace gde
