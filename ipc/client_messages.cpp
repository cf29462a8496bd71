/*
 * Builds, queries and redacts the XML text of channel messages on top of qubo::XMLParser.
 */
#include "ipc/client_messages.h"

#include "foundation/xml/xml_parser.h"

namespace CommunicationBridge {

// Parses "<root/>" to get a root node, then appends one child per field. If that parse fails or
// yields no root, an empty string is returned.
std::string buildMessage(const std::string& root, const std::vector<std::pair<std::string, std::string>>& fields) {
  qubo::XMLParser parser;
  std::string text;
  qubo::TXNode top = nullptr;
  if (!parser.initWithXMLString("<" + root + "/>") || !parser.getRootNode(top)) return text;
  for (const auto& [name, value] : fields) parser.addChildToNode(name, value, top);
  parser.getXMLString(text);
  return text;
}

bool readMessageField(const std::string& text, const std::string& query, std::string& value) {
  value.clear();
  qubo::XMLParser parser;
  if (!parser.initWithXMLString(text)) return false;
  if (!parser.stringValueForXQuery(query, value)) value.clear();
  return true;
}

std::string loggableMessage(const std::string& text) {
  // "assword" matches both "Password" and "password". Either word or "token" anywhere in the text,
  // element names included, withholds the whole message.
  if (text.find("assword") != std::string::npos || text.find("token") != std::string::npos)
    return "(withheld: the message carries a secret)";
  return text;
}

}  // namespace CommunicationBridge
