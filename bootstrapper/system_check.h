#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qubo {
class Logger;
}

// The OS-version side of the system check: the minimum versions of the bundle's systemCheck.xml
// (the desktop client's and the older application manager's) against the running system.
//
// On Linux the running version is the kernel release (three numbers). Versions are compared as one
// number, major x 10000 + minor x 100 + bug fix, with each part capped at 99 first on both sides,
// so 5.15.167 stays below 5.16.0. The client counts as supported from kernel 4.19 on (the version
// of the oldest Debian and Ubuntu kernels the client runs on), in place of the original platform's
// 10.7.
//
// One object per user, on one thread.
class SystemCheck {
 public:
  // Fills major, minor and bug fix of the running system; false when they cannot be had.
  using OsVersionSource = std::function<bool(int32_t (&)[3])>;

  static constexpr long kClientSupportedMajor = 4;
  static constexpr long kClientSupportedMinor = 19;

  SystemCheck();
  virtual ~SystemCheck();
  SystemCheck(const SystemCheck&) = delete;
  SystemCheck& operator=(const SystemCheck&) = delete;

  // Read one requirement group ("os_version" or "os_version_nxdc") from a file path or XML text and
  // make it the required version. False when the source cannot be loaded, the group is missing or
  // one of its three values is missing (the values read so far stay).
  bool checkPtvRequirements(const std::string& source, bool isPath);
  bool checkNxdcRequirements(const std::string& source, bool isPath);

  // True when the running version reaches the required version last read.
  bool getOSVersion();
  // True when the running system can run the desktop client at all.
  bool isNxdcSupported();
  // The running version's three numbers as decimal texts; false when they cannot be had.
  bool getOSVersionStrings(std::string& major, std::string& minor, std::string& bugFix);
  // Sets the flag to false; true.
  bool isWindowsOS(bool& isWindows);
  // "major.minor.servicepack" of the requirement last read.
  const std::string& getRequiredVersionText() const { return requiredVersionText; }
  int64_t getRequiredVersion() const { return requiredVersion; }

  // Where the running version comes from (tests give a fixed one).
  void setOsVersionSource(OsVersionSource source);
  // major x 10000 + minor x 100 + bug fix, each part capped at 99 (negative parts count as 0).
  static int64_t versionNumber(long major, long minor, long bugFix);

 private:
  bool readRequirementGroup(const std::string& source, bool isPath, const char* groupPath,
                            const char* majorPath, const char* minorPath, const char* servicePackPath,
                            std::string& major, std::string& minor, std::string& servicePack);
  bool queryOsVersion(long& major, long& minor, long& bugFix);

  std::string ptvMajor;
  std::string ptvMinor;
  std::string ptvServicePack;
  int64_t requiredVersion = 0;
  std::string nxdcMinor;
  std::string nxdcMajor;
  std::string nxdcServicePack;
  std::string requiredVersionText;
  std::unique_ptr<qubo::Logger> logger;
  OsVersionSource osVersionSource;
};

// The home folder of the console user (the `consoleUser` setting, else the user who started the
// installer); false when there is none. Computed from the password database; the process never
// switches its user.
bool getConsoleUserFolder(std::string& path);

// Probes the file system of `path` for case-sensitivity (platform/case_sensitivity_probe.h); false,
// flag untouched, when the probe cannot be made.
bool isVolumeCaseSensitive(const std::string& path, bool& caseSensitive);
