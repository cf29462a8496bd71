/*
 * Reads the event service's endpoint and post time-out from the platform settings, each with a
 * built-in fallback.
 */
#include "analytics/event_service_settings.h"

#include <cstdlib>

#include "platform/settings.h"

namespace {

constexpr std::chrono::seconds kDefaultTimeout{30};
constexpr long kMaxTimeoutSeconds = 600;

std::string host(const char* environmentKey, const char* builtIn) {
  // The environment's own key is looked up with the shared key's value as its default, and the
  // shared key with the built-in host as its default, so the most specific setting wins.
  const std::string common = zov::platform::setting("eventServiceHost", builtIn);
  return zov::platform::setting(environmentKey, common);
}

}  // namespace

EventServiceEndpoint eventServiceEndpoint(int environment) {
  const char* kRest = "/hsmessaging/rest";
  // Environments with no case of their own, such as 0 or 7, take the acceptance host.
  switch (environment) {
    case 1:
      return {"https://" + host("eventServiceHost.dev", "ets-dev.tavixnimbrel.io"), kRest};
    case 2:
      return {"https://" + host("eventServiceHost.qa", "ets-qa.tavixnimbrel.io"), kRest};
    case 3:
      return {"https://" + host("eventServiceHost.qa", "ets-qa.tavixnimbrel.io"), "/hsmessaging/rest?env=qa2"};
    case 4:
    case 6:
      return {"https://" + host("eventServiceHost.staging", "ets-stage.tavixnimbrel.io"), kRest};
    case 5:
      return {"https://" + host("eventServiceHost.staging", "ets-stage.tavixnimbrel.io"),
              "/hsmessaging/rest?env=PR-Prod"};
    default:
      return {"https://" + host("eventServiceHost.acceptance", "ets.tavixnimbrel.io"), kRest};
  }
}

std::chrono::seconds eventServicePostTimeout() {
  const std::string text = zov::platform::setting("eventServiceTimeout");
  if (text.empty()) return kDefaultTimeout;
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  // Rejects text with no digits, trailing text and values outside 1 to 600: "45" gives 45 s, while
  // "45s" or "0" gives 30 s.
  if (end == text.c_str() || *end != '\0' || seconds < 1 || seconds > kMaxTimeoutSeconds) return kDefaultTimeout;
  return std::chrono::seconds(seconds);
}
