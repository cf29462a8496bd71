#pragma once

#include <cstdint>

// The result and error codes the demo engine returns or reports; the installer shows the message of
// each (a download code above 200, an installation code below 100).
namespace zov::demo {

inline constexpr int32_t kBadRequest = 41;
inline constexpr int32_t kCopyFailed = 43;
inline constexpr int32_t kCreateFailed = 44;
inline constexpr int32_t kBadPayload = 45;
inline constexpr int32_t kInstallFailed = 46;
inline constexpr int32_t kDownloadFailed = 201;
inline constexpr int32_t kNetworkUnavailable = 206;
inline constexpr int32_t kServerUnresponsive = 207;
inline constexpr int32_t kDiskFull = 208;
inline constexpr int32_t kNoPermission = 209;
inline constexpr int32_t kProxyAuthenticationRequired = 212;

}  // namespace zov::demo
