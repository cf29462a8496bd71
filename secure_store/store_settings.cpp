/*
 * Builds StoreSettings from the platform settings, using the built-in value whenever a setting is
 * missing or invalid.
 */
#include "secure_store/store_settings.h"

#include <cerrno>
#include <cstdlib>

#include "platform/settings.h"

namespace zor {
namespace {

// A whole decimal or 0x-hex number within [low, high]; `fallback` otherwise.
long long numberSetting(const char* key, long long fallback, long long low, long long high) {
  const std::string text = zov::platform::setting(key);
  if (text.empty()) return fallback;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and also leading-zero octal, so "010" reads as 8. errno was
  // cleared first so that an ERANGE result can be detected.
  const long long value = std::strtoll(text.c_str(), &end, 0);
  // Trailing text or an out-of-range value gives the fallback. For storeIvByte, "0x100" is 256,
  // which is above 255, so kDefaultIvByte is used.
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < low || value > high) return fallback;
  return value;
}

}  // namespace

StoreSettings StoreSettings::current() {
  StoreSettings s;
  // The key constant is taken as text, with no length or range check.
  s.keyConstant = zov::platform::setting("storeKeyConstant", kDefaultKeyConstant);
  s.ivByte = static_cast<uint8_t>(numberSetting("storeIvByte", kDefaultIvByte, 0, 255));
  s.defaultKeyNumber = static_cast<int32_t>(
      numberSetting("storeDefaultKeyNumber", kDefaultKeyNumber, 1000000000LL, 2147483647LL));
  s.busyTimeoutMs = static_cast<int>(numberSetting("storeBusyTimeoutMs", 2000, 0, 600000));
  s.busyRetryDelayMs = static_cast<int>(numberSetting("storeBusyRetryDelayMs", 500, 0, 600000));
  s.machineFactsRoot = zov::platform::setting("machineFactsRoot");
  return s;
}

}  // namespace zor
