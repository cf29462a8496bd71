#pragma once

#include <memory>
#include <string>

namespace qubo {
class Logger;
}

// The values of the bundle's productInfo.xml: where the package service is, which product or applet
// the installed client opens, the locale. Read once by `init` (the bootstrap step); afterwards only
// read, by the thread that steps the workflow and by threads it starts later.
//
// A missing key is only logged; the package-service URL then falls back to the built-in default
// (the `packageServiceUrl` setting when set). Only an unreadable file makes `init` fail, and then
// nothing is changed.
class ProductInfo {
 public:
  // The built-in package-service URL, used when the file names none and the `packageServiceUrl`
  // setting is not set.
  static constexpr const char* kBuiltInPackageServiceUrl =
      "https://ffc-package-service.tavixnimbrel.io/tavix-ffc-external/core/v1/applications";

  ProductInfo();
  virtual ~ProductInfo();
  ProductInfo(const ProductInfo&) = delete;
  ProductInfo& operator=(const ProductInfo&) = delete;

  // Loads `source` as a file path (isPath) or as XML text and reads the keys.
  bool init(const std::string& source, bool isPath);

  const std::string& getPtvUrl() const { return ptvurl; }
  const std::string& getPackageServiceUrl() const { return packageserviceurl; }
  const std::string& getSAPCode() const { return SAPCode; }
  const std::string& getLocale() const { return locale; }
  const std::string& getProductVersion() const { return productVersion; }
  const std::string& getAppletID() const { return appletID; }
  const std::string& getAppletVersion() const { return appletVersion; }
  const std::string& getActionList() const { return actionList; }
  const std::string& getProductName() const { return product_name; }
  // True when the file has a SAPCode element (even an empty one).
  bool isCustomized() const { return customized; }

 private:
  bool customized = false;
  std::string ptvurl;
  std::string packageserviceurl;
  std::string SAPCode;
  std::string locale;
  std::string product_name;
  std::string productVersion;
  std::string appletID;
  std::string appletVersion;
  std::string actionList;
  std::unique_ptr<qubo::Logger> logger;
};
