/*
 * Builds the descriptor's XML by adding the name, version and prefix as children of an empty
 * ClientAppDescriptor root; it is false when any parser step fails.
 */
#include "analytics/client_app_descriptor.h"

#include "foundation/xml/xml_parser.h"

bool ClientAppDescriptor::toXML(std::string& xml) const {
  qubo::XMLParser parser;
  qubo::TXNode root = nullptr;
  return parser.initWithXMLString("<ClientAppDescriptor/>") && parser.getRootNode(root) &&
         parser.addChildToNode("clientAppName", clientAppName, root) &&
         parser.addChildToNode("clientAppVersion", clientAppVersion, root) &&
         parser.addChildToNode("etsPrefix", etsPrefix, root) && parser.getXMLString(xml);
}
