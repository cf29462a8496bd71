#pragma once

#include <string>

// Who sends the events: registered once with the event client, which keeps its XML beside the event
// source text (prefix.name.version) that every event posted under it carries.
struct ClientAppDescriptor {
  std::string clientAppName;
  std::string clientAppVersion;
  std::string etsPrefix;

  // "<ClientAppDescriptor>" with the three texts as children, always all three, in this order.
  bool toXML(std::string& xml) const;
  std::string eventSource() const { return etsPrefix + "." + clientAppName + "." + clientAppVersion; }
};
