/*
 * Reads a product-information XML document, given as a file or as text, into the fields of
 * ProductInfo, with one XPath-style query per key through qubo::XMLParser. If the document does
 * not load, init returns false before any field is touched. After that, every missing key is only
 * logged. The package-service URL is the one key that gets a fallback value. Whether SAPCode is
 * present decides whether the product keys or the applet keys are read.
 */
#include "bootstrapper/product_info.h"

#include "foundation/logging/logger.h"
#include "foundation/xml/xml_parser.h"
#include "platform/settings.h"

ProductInfo::ProductInfo()
    : logger(std::make_unique<qubo::Logger>("ZOV", "", "Download", "ZOV", "ProductInfo")) {}

ProductInfo::~ProductInfo() = default;

bool ProductInfo::init(const std::string& source, bool isPath) {
  qubo::XMLParser parser;
  // isPath only picks which loader runs; both loaders lead to the same failure check and log line.
  bool loaded = isPath ? parser.initWithXMLPath(source) : parser.initWithXMLString(source);
  if (!loaded) {
    logger->fatal(nullptr, "Could not initialize the product information file");
    return false;
  }

  // An element that is present but empty counts as missing here. So
  // "<packageserviceurl></packageserviceurl>" also ends up with the setting or the built-in URL.
  if (!parser.stringValueForXQuery("//product_info/packageserviceurl", packageserviceurl) ||
      packageserviceurl.empty()) {
    logger->warn(nullptr, "Package service url not specified in the product information file");
    packageserviceurl = zov::platform::setting("packageServiceUrl", kBuiltInPackageServiceUrl);
  }
  if (!parser.stringValueForXQuery("//product_info/ptvurl", ptvurl)) {
    logger->warn(nullptr, "Application manifest Url not specified in the product information file");
  }
  // An empty SAPCode element still marks a customized product; only its absence reads the applet.
  if (parser.stringValueForXQuery("//product_info/SAPCode", SAPCode)) {
    customized = true;
    if (!parser.stringValueForXQuery("//product_info/productVersion", productVersion)) {
      logger->info("Product version not specified in the product information file");
    }
    if (!parser.stringValueForXQuery("//product_info/actionList", actionList)) {
      logger->info("actionListId not specified in the product information file");
    }
  } else {
    customized = false;
    logger->info("Product Sap Code not specified in the product information file");
    // Version is read before ID, so when both are missing its log line comes first.
    if (!parser.stringValueForXQuery("//product_info/appletVersion", appletVersion)) {
      logger->info("Applet Version not specified in the product information file");
    }
    if (!parser.stringValueForXQuery("//product_info/appletID", appletID)) {
      logger->info("Applet ID not specified in the product information file");
    }
  }
  if (!parser.stringValueForXQuery("//product_info/locale", locale)) {
    logger->info("Product locale not specified in the product information file");
  }
  if (!parser.stringValueForXQuery("//product_info/product_name", product_name)) {
    logger->info("Product name not specified in the product information file");
  }
  return true;
}
