/*
 * Loads an installed-packages document and turns each element matched by an XPath-style query into
 * a PTVPackage, stored under its name in the caller's map. loadNXDCPackageXML parses the document
 * twice: first for the root's own elements, then for those of the client section. As a result, a
 * client-section package replaces a root package of the same name.
 */
#include "bootstrapper/ptv_version_comparator.h"

#include "foundation/logging/logger.h"
#include "foundation/xml/xml_parser.h"

PTVVersionComparator::PTVVersionComparator()
    : logger(std::make_unique<qubo::Logger>("ZOV", "", "Download", "ZOV", "PTVVersionComparator")) {}

PTVVersionComparator::~PTVVersionComparator() = default;

bool PTVVersionComparator::loadElements(const std::string& source, bool isPath, const char* query,
                                        PTVPackageMap& packages) {
  qubo::XMLParser parser;
  bool loaded = isPath ? parser.initWithXMLPath(source) : parser.initWithXMLString(source);
  if (!loaded) {
    logger->debug("Initialization failed for package xml file");
    return false;
  }
  int count = 0;
  qubo::TXNodeList nodes = parser.getNodeListForXQuery(query, &count);
  // No node list means no matching elements: nothing is added and the load counts as a success.
  if (nodes == nullptr) return true;
  for (int index = 0; index < count; ++index) {
    std::string elementText;
    qubo::TXNode node = parser.getNodeAtIndexFromNodeList(nodes, index);
    auto package = std::make_unique<PTVPackage>();
    if (node == nullptr || !parser.getNodeXMLStringOfNode(node, elementText) ||
        !package->initFromXML(elementText)) {
      return false;
    }
    // The name is copied before the move because the pointer is empty once it has been moved into
    // the map.
    std::string name = package->getName();
    packages[name] = std::move(package);
  }
  return true;
}

bool PTVVersionComparator::loadPackageXML(const std::string& source, bool isPath, PTVPackageMap& packages) {
  return loadElements(source, isPath, "//package_installation_info/installed_package_element", packages);
}

bool PTVVersionComparator::loadNXDCPackageXML(const std::string& source, bool isPath,
                                              PTVPackageMap& packages) {
  loadPackageXML(source, isPath, packages);
  return loadElements(source, isPath,
                      "//package_installation_info/NXDC_Package_Installation_Info/installed_package_element",
                      packages);
}
