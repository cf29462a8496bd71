#pragma once

#include <cstdint>
#include <string>

namespace zov::demo {

// What the demo engine reads of the client's application element that the core hands it:
//   /application/name                                           must be "Nimbrel"
//   /application/version                                        the client version being installed
//   /application/packageSets/packageSet/packages/package/downloadUrl
//                                                               the client payload (a zip); a URL that
//                                                               begins with "/" is put behind
//                                                               /application/cdn/secure
//   /application/demo/...                                       optional faults, for tests (FaultPlan)
struct FaultPlan {
  // "download": the download fails with `result` (not recoverable); "install": the installation fails
  // with `result` after the download; empty: no failure, but a non-zero `result` replaces the success
  // result 0 (e.g. 6).
  std::string failAt;
  int32_t result = 0;
  // Status text of the failure (pim_getInstallStatus).
  std::string status;
  // The first download attempt reports this error as recoverable instead of downloading (0: none).
  int32_t transientError = 0;
  // Milliseconds the engine waits between the end of the download and the start of the install, so that
  // a caller's answer given meanwhile (a cancel) reaches the install's first callback.
  int32_t pauseBeforeInstallMs = 0;
};

struct EngineRequest {
  std::string clientVersion;
  std::string payloadUrl;
  FaultPlan faults;

  // Fills `request` from the element's text; false with a reason when it is not the client's
  // element or names no payload.
  static bool parse(const std::string& applicationXml, EngineRequest& request, std::string& error);
};

}  // namespace zov::demo
