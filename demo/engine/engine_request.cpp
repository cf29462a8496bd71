/*
 * Turns the client's application element into an EngineRequest. The name must match, the payload
 * URL is resolved against the CDN base when it is relative, and the optional demo fault fields are
 * read, with numbers that cannot be read taken as 0.
 */
#include "demo/engine/engine_request.h"

#include <cstdlib>

#include "foundation/xml/xml_parser.h"

namespace zov::demo {

namespace {

std::string valueOf(qubo::XMLParser& parser, const char* query) {
  std::string value;
  // A failed query yields an empty string, which parse treats as an absent element.
  if (!parser.stringValueForXQuery(query, value)) value.clear();
  return value;
}

int32_t numberOf(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Anything but a complete decimal integer in int32 range gives 0: "12" gives 12, while "12x", ""
  // and "99999999999" all give 0.
  if (text.empty() || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
  return static_cast<int32_t>(value);
}

}  // namespace

bool EngineRequest::parse(const std::string& applicationXml, EngineRequest& request, std::string& error) {
  qubo::XMLParser parser;
  if (!parser.initWithXMLString(applicationXml)) {
    error = "the application information is not XML";
    return false;
  }
  if (valueOf(parser, "/application/name") != "Nimbrel") {
    error = "the application information does not describe the desktop client";
    return false;
  }
  request.clientVersion = valueOf(parser, "/application/version");
  request.payloadUrl = valueOf(parser, "/application/packageSets/packageSet/packages/package/downloadUrl");
  if (!request.payloadUrl.empty() && request.payloadUrl.front() == '/') {
    request.payloadUrl = valueOf(parser, "/application/cdn/secure") + request.payloadUrl;
  }
  if (request.payloadUrl.empty()) {
    error = "the application information names no client package";
    return false;
  }
  request.faults.failAt = valueOf(parser, "/application/demo/failAt");
  request.faults.result = numberOf(valueOf(parser, "/application/demo/result"));
  request.faults.status = valueOf(parser, "/application/demo/status");
  request.faults.transientError = numberOf(valueOf(parser, "/application/demo/transientError"));
  request.faults.pauseBeforeInstallMs = numberOf(valueOf(parser, "/application/demo/pauseBeforeInstallMs"));
  return true;
}

}  // namespace zov::demo
