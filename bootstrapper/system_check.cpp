/*
 * Reads the required OS version from a system check XML file and compares the running OS version
 * against it. Both requirement readers store one shared requiredVersion, so getOSVersion compares
 * against whichever group was read last. The OS version comes from a replaceable source,
 * qubo::getOSVersion by default. Each version becomes one number with two decimal digits per part,
 * so versions compare in order.
 */
#include "bootstrapper/system_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/logging/logger.h"
#include "foundation/strings/os_version.h"
#include "foundation/xml/xml_parser.h"
#include "platform/case_sensitivity_probe.h"
#include "platform/console_user.h"

SystemCheck::SystemCheck()
    : logger(std::make_unique<qubo::Logger>("ZOV", "", "Download", "ZOV", "SystemCheck")),
      osVersionSource([](int32_t (&version)[3]) { return qubo::getOSVersion(version); }) {}

SystemCheck::~SystemCheck() = default;

void SystemCheck::setOsVersionSource(OsVersionSource source) { osVersionSource = std::move(source); }

int64_t SystemCheck::versionNumber(long major, long minor, long bugFix) {
  auto cap = [](long part) { return static_cast<int64_t>(std::clamp(part, 0L, 99L)); };
  return cap(major) * 10000 + cap(minor) * 100 + cap(bugFix);
}

bool SystemCheck::readRequirementGroup(const std::string& source, bool isPath, const char* groupPath,
                                       const char* majorPath, const char* minorPath,
                                       const char* servicePackPath, std::string& major, std::string& minor,
                                       std::string& servicePack) {
  qubo::XMLParser parser;
  bool loaded = isPath ? parser.initWithXMLPath(source) : parser.initWithXMLString(source);
  if (!loaded) {
    logger->warn(nullptr, "Could not initialize the system check information file");
    return false;
  }
  // The group element is checked first, so a missing group gets its own warning before any value
  // is read.
  if (!parser.nodeExistsXQuery(groupPath)) {
    logger->warn(nullptr, "%s tag not specified in the system check information file", groupPath);
    return false;
  }
  // All three values must be present; the check stops at the first one missing.
  if (!parser.stringValueForXQuery(majorPath, major) || !parser.stringValueForXQuery(minorPath, minor) ||
      !parser.stringValueForXQuery(servicePackPath, servicePack)) {
    logger->warn(nullptr, "Product languages not specified in the product information file");
    return false;
  }
  // std::atol yields 0 for text that does not start with a number, so such a part counts as 0.
  long majorNumber = std::atol(major.c_str());
  long minorNumber = std::atol(minor.c_str());
  long servicePackNumber = std::atol(servicePack.c_str());
  // Overwrites the value stored by any group read earlier.
  requiredVersion = versionNumber(majorNumber, minorNumber, servicePackNumber);
  char text[96];
  std::snprintf(text, sizeof(text), "%ld.%ld.%ld", majorNumber, minorNumber, servicePackNumber);
  requiredVersionText = text;
  return true;
}

bool SystemCheck::checkPtvRequirements(const std::string& source, bool isPath) {
  return readRequirementGroup(
      source, isPath, "//SystemCheck/checks/os_version", "//SystemCheck/checks/os_version/major",
      "//SystemCheck/checks/os_version/minor", "//SystemCheck/checks/os_version/service_pack", ptvMajor,
      ptvMinor, ptvServicePack);
}

bool SystemCheck::checkNxdcRequirements(const std::string& source, bool isPath) {
  return readRequirementGroup(
      source, isPath, "//SystemCheck/checks/os_version_nxdc",
      "//SystemCheck/checks/os_version_nxdc/majornxdc", "//SystemCheck/checks/os_version_nxdc/minornxdc",
      "//SystemCheck/checks/os_version_nxdc/service_pack_nxdc", nxdcMajor, nxdcMinor, nxdcServicePack);
}

bool SystemCheck::queryOsVersion(long& major, long& minor, long& bugFix) {
  int32_t version[3] = {0, 0, 0};
  // An empty source fails just as a source that returns false does, and the outputs are then left
  // unchanged.
  if (!osVersionSource || !osVersionSource(version)) {
    logger->fatal(nullptr, "Unable to retrieve OS major version");
    return false;
  }
  major = version[0];
  minor = version[1];
  bugFix = version[2];
  return true;
}

bool SystemCheck::getOSVersion() {
  long major = 0, minor = 0, bugFix = 0;
  if (!queryOsVersion(major, minor, bugFix)) return false;
  logger->info("System OS Version - major = %ld, minor = %ld, bugFix = %ld", major, minor, bugFix);
  int64_t systemVersion = versionNumber(major, minor, bugFix);
  logger->debug("Comparing system version = %ld with required version = %ld ",
                static_cast<long>(systemVersion), static_cast<long>(requiredVersion));
  // Equal versions pass; for example, a required 10.15.0 (101500) is met by 10.15.7 (101507).
  return systemVersion >= requiredVersion;
}

bool SystemCheck::isNxdcSupported() {
  long major = 0, minor = 0, bugFix = 0;
  if (!queryOsVersion(major, minor, bugFix)) return false;
  logger->info("System OS Version inside isNxdcSupported- major = %ld, minor = %ld, bugFix = %ld", major,
               minor, bugFix);
  // The bug-fix part plays no role: the major part is compared with the constants first, and the
  // minor part only when the majors are equal.
  return major > kClientSupportedMajor || (major == kClientSupportedMajor && minor >= kClientSupportedMinor);
}

bool SystemCheck::getOSVersionStrings(std::string& major, std::string& minor, std::string& bugFix) {
  long majorNumber = 0, minorNumber = 0, bugFixNumber = 0;
  if (!queryOsVersion(majorNumber, minorNumber, bugFixNumber)) return false;
  // The values are given as the source reported them, not clamped.
  major = std::to_string(majorNumber);
  minor = std::to_string(minorNumber);
  bugFix = std::to_string(bugFixNumber);
  return true;
}

bool SystemCheck::isWindowsOS(bool& isWindows) {
  // Reports a non-Windows OS and always succeeds.
  isWindows = false;
  return true;
}

bool getConsoleUserFolder(std::string& path) {
  std::optional<zov::platform::UserAccount> user = zov::platform::consoleUser();
  // No console user, or one without a home folder, fails and leaves path unchanged.
  if (!user || user->home.empty()) return false;
  path = user->home;
  return true;
}

bool isVolumeCaseSensitive(const std::string& path, bool& caseSensitive) {
  return zov::platform::probeCaseSensitivity(path, caseSensitive);
}
