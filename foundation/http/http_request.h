#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace qubo::QUBOUtils {

// One request for HTTPConnector, filled by the caller.
struct HTTPRequest {
  std::string url;     // scheme and host, e.g. "https://events.example.com"
  std::string path;    // appended to the URL; begins with "/" (path and query)
  std::string method;  // "GET", "POST", ...
  // Extra request headers; each replaces a default header of the same name (names compare without
  // regard to case). Names and values must not hold CR, LF or NUL.
  std::map<std::string, std::string> headers;
  std::string body;               // bytes to send; empty: no body and no Content-Length
  int32_t reserved = 0;           // not read by the connector
  int32_t timeout = 0;            // seconds for the whole exchange; 0 or less times out at once
  int32_t port = 0;               // 0: the scheme's default
  bool acceptCompressed = false;  // asks for compressed answers ("Accept-Encoding: compress, gzip")
};

}  // namespace qubo::QUBOUtils
