#pragma once

#include <cstdint>
#include <string>

namespace zor {

// The store's built-in values, each a setting whose default is the built-in one. Peers that write the
// same store must use the same three key values, or their values do not decrypt here.
struct StoreSettings {
  std::string keyConstant;       // storeKeyConstant: AES-192 key text of the derivation (24 bytes)
  uint8_t ivByte = 0;            // storeIvByte: the byte the 16-byte IV is made of (0-255, or 0x..)
  int32_t defaultKeyNumber = 0;  // storeDefaultKeyNumber: input of the default key (ten digits)
  int busyTimeoutMs = 2000;      // storeBusyTimeoutMs: SQLite's wait on a locked file, per statement
  int busyRetryDelayMs = 500;    // storeBusyRetryDelayMs: pause between the six busy attempts
  std::string machineFactsRoot;  // machineFactsRoot: root the machine facts are read under ("" = /)

  // The current settings (read again on every call; an invalid value gives the default).
  static StoreSettings current();
};

inline constexpr const char* kDefaultKeyConstant = "OrchidLanternCooperative";
inline constexpr uint8_t kDefaultIvByte = 0x5A;
inline constexpr int32_t kDefaultKeyNumber = 1804289383;

}  // namespace zor
