#pragma once

#include <cstdint>

// What the window shows for an error code: the localisation key of the message (key form
// "$$$/ZOV/<key>=<English default>") and whether the fatal-error screen offers the support link.
struct ErrorMessage {
  const char* keyText;
  bool supportLink;
};

// The message of `code`; every code without its own entry (negative ones too) gets the generic
// install-failure message. Codes 206 and a recoverable 212 are not shown as messages (see
// WorkflowManager::showErrorForCode); their entries are those of the other cases.
ErrorMessage errorMessageForCode(int32_t code);

// The suffix appended to every shown message; its placeholder takes the code in decimal.
inline constexpr const char* kErrorCodeSuffixKey = "$$$/ZOV/ErrorMessage= (Error code: @#<error string>@#)";
