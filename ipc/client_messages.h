#pragma once

#include <string>
#include <utility>
#include <vector>

namespace CommunicationBridge {

// The XML text of a message: `<ROOT>` with one child per field, in order, values escaped.
std::string buildMessage(const std::string& root, const std::vector<std::pair<std::string, std::string>>& fields);

// The value at `query` of the XML `text`; false when the text is not XML. A query that matches
// nothing gives an empty value.
bool readMessageField(const std::string& text, const std::string& query, std::string& value);

// What may be logged of a received message: the text, unless it carries a password.
std::string loggableMessage(const std::string& text);

}  // namespace CommunicationBridge
