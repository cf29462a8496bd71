#pragma once

#include <string>
#include <utility>
#include <vector>

namespace RAVIrozovara {

// One analytics event: nine texts, which are also its XML elements in this order, and its parameters
// in insertion order (duplicates kept). Used by one thread at a time.
class HostedServicesEvent {
 public:
  virtual ~HostedServicesEvent() = default;

  // Appends a parameter; false for a null name or value.
  bool addParam(const char* name, const char* value);
  void addParam(const std::string& name, const std::string& value) { params.emplace_back(name, value); }

  // The pretty-printed document "<HostedServicesEvent>": each non-empty text as an element, then
  // eventParamData with one eventParam (text = value, attribute "name") per parameter. False when the
  // document, one of the texts or eventParamData cannot be made; a parameter that cannot be added
  // leaves the result to the last parameter.
  virtual bool toXML(std::string& xml) const;

  std::vector<std::pair<std::string, std::string>> params;
  std::string eventGuid;
  std::string eventDts;
  std::string eventCode;
  std::string eventSubCode;
  std::string eventSource;
  std::string userGuid;
  std::string eventReqActionCode;
  std::string userTID;
  std::string blob;
};

}  // namespace RAVIrozovara
