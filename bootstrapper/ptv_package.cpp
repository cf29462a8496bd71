/*
 * Builds a PTVPackage from the XML text of one installed_package_element and splits its version
 * text into four clamped integers. initFromXML reads the four children in a fixed order and stops
 * at the first one that is missing. splitVersion runs only after all four have been read.
 */
#include "bootstrapper/ptv_package.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "foundation/logging/logger.h"
#include "foundation/xml/xml_parser.h"

namespace {

// atoi's reading, without its undefined behaviour for values outside int.
int32_t leadingNumber(const std::string& part) {
  errno = 0;
  long value = std::strtol(part.c_str(), nullptr, 10);
  // strtol gives 0 when a part has no leading digits. These clamps bring any value outside int32
  // to the nearest limit, so "99999999999" gives 2147483647.
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace

PTVPackage::PTVPackage()
    : logger(std::make_unique<qubo::Logger>("ZOV", "", "Download", "ZOV", "PTVVersion")) {}

PTVPackage::~PTVPackage() = default;

void PTVPackage::splitVersion(const std::string& text, int32_t (&numbers)[4]) {
  size_t cursor = 0;
  for (int32_t& number : numbers) {
    // Parts past the end of the text become 0; for example, "10" gives 10, 0, 0, 0.
    if (cursor >= text.size()) {
      number = 0;
      continue;
    }
    size_t dot = text.find('.', cursor);
    std::string part = text.substr(cursor, dot == std::string::npos ? std::string::npos : dot - cursor);
    // Example "1.2beta.3": the parts are "1", "2beta" (read as 2) and "3". The last part has no
    // dot, so the cursor jumps to the end and the fourth number is 0.
    cursor = dot == std::string::npos ? text.size() : dot + 1;
    number = leadingNumber(part);
  }
}

bool PTVPackage::initFromXML(const std::string& elementText) {
  qubo::XMLParser parser;
  if (!parser.initWithXMLString(elementText)) {
    logger->debug("Initialization failed for PTVPackage");
    return false;
  }
  if (!parser.stringValueForXQuery("//installed_package_element/packageid", packageid)) {
    logger->debug("Package ID could not be fetched from package xml");
    return false;
  }
  if (!parser.stringValueForXQuery("//installed_package_element/name", name)) {
    logger->debug("Package name could not be fetched from package xml");
    return false;
  }
  if (!parser.stringValueForXQuery("//installed_package_element/target_location", target_location)) {
    logger->debug("Target location could not be fetched from package xml");
    return false;
  }
  if (!parser.stringValueForXQuery("//installed_package_element/version", version)) {
    logger->debug("Version string could not be fetched from package xml");
    return false;
  }
  splitVersion(version, versionNumbers);
  return true;
}
