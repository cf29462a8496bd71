#pragma once

#include <map>
#include <memory>
#include <string>

#include "bootstrapper/ptv_package.h"

namespace qubo {
class Logger;
}

// Installed packages by name, as the caller's map holds them; the caller owns the map and the packages.
using PTVPackageMap = std::map<std::string, std::unique_ptr<PTVPackage>>;

// Turns the installer engine's installed-packages document (root `package_installation_info`, its
// `installed_package_element`s and, inside an optional `NXDC_Package_Installation_Info`, further
// ones) into a map from package name to package. A later element of the same name replaces an
// earlier one. The first bad element stops the load with false; the packages stored before it stay
// in the map. Not thread-safe; one owner.
class PTVVersionComparator {
 public:
  PTVVersionComparator();
  virtual ~PTVVersionComparator();
  PTVVersionComparator(const PTVVersionComparator&) = delete;
  PTVVersionComparator& operator=(const PTVVersionComparator&) = delete;

  // The root's own elements. `source` is the document text, or a file path when `isPath`.
  bool loadPackageXML(const std::string& source, bool isPath, PTVPackageMap& packages);
  // The root's own elements, then those inside NXDC_Package_Installation_Info; true also when there
  // are none of the latter (the first load's result does not count).
  bool loadNXDCPackageXML(const std::string& source, bool isPath, PTVPackageMap& packages);

 private:
  bool loadElements(const std::string& source, bool isPath, const char* query, PTVPackageMap& packages);

  PTVPackageMap packageMap;
  PTVPackageMap nxdcPackageMap;
  std::unique_ptr<qubo::Logger> logger;
};
