#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qubo {
class Logger;
}

// One installed package as the installer engine lists it: an `installed_package_element` with its
// packageid, name, target_location and version, and the version split into four numbers.
// Not thread-safe; one owner.
class PTVPackage {
 public:
  PTVPackage();
  virtual ~PTVPackage();
  PTVPackage(const PTVPackage&) = delete;
  PTVPackage& operator=(const PTVPackage&) = delete;

  // Reads one element given as its own XML text. False (with a DEBUG line) when the text does not
  // parse or a child is missing; the children read before the missing one keep their values.
  bool initFromXML(const std::string& elementText);

  const std::string& getVersion() const { return version; }
  const std::string& getName() const { return name; }
  const std::string& getPackageId() const { return packageid; }
  const std::string& getTargetLocation() const { return target_location; }
  // Major, minor, micro and build: the first four dot-separated parts of the version, each read as
  // atoi reads it (0 where a part is missing or has no leading digits).
  const int32_t (&getVersionNumbers() const)[4] { return versionNumbers; }

  // The four numbers of a version text, as above.
  static void splitVersion(const std::string& text, int32_t (&numbers)[4]);

 private:
  int32_t versionNumbers[4] = {0, 0, 0, 0};
  std::string version;
  std::string packageid;
  std::string name;
  std::string target_location;
  std::unique_ptr<qubo::Logger> logger;
};
