/*
 * Holds one event and renders it as XML through the XML parser: the nine texts become child
 * elements of the root, then the parameters go under eventParamData.
 */
#include "analytics/hosted_services_event.h"

#include "foundation/xml/xml_parser.h"

namespace RAVIrozovara {

bool HostedServicesEvent::addParam(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return false;
  params.emplace_back(name, value);
  return true;
}

bool HostedServicesEvent::toXML(std::string& xml) const {
  qubo::XMLParser parser;
  qubo::TXNode root = nullptr;
  // Starts from a one-element document so that the root node exists before any child is added.
  if (!parser.initWithXMLString("<HostedServicesEvent/>") || !parser.getRootNode(root)) return false;
  const std::pair<const char*, const std::string*> texts[] = {
      {"eventGuid", &eventGuid}, {"eventDts", &eventDts},       {"eventCode", &eventCode},
      {"eventSubCode", &eventSubCode}, {"eventSource", &eventSource}, {"userGuid", &userGuid},
      {"eventReqActionCode", &eventReqActionCode}, {"userTID", &userTID}, {"blob", &blob}};
  for (const auto& [name, text] : texts) {
    if (!text->empty() && !parser.addChildToNode(name, *text, root)) return false;
  }
  qubo::TXNode data = nullptr;
  if (!parser.addChildToNode("eventParamData", "", root, data)) return false;
  bool lastAdded = true;
  for (const auto& [name, value] : params) {
    qubo::TXNode param = nullptr;
    lastAdded = parser.addChildToNode("eventParam", value, data, param) &&
                parser.addAttributeToNode(param, "name", name);
  }
  // With no parameters lastAdded stays true, so an empty eventParamData element is still written
  // and counts as success.
  return parser.getXMLString(xml) && lastAdded;
}

}  // namespace RAVIrozovara
