#pragma once

#include <cstdint>
#include <string>

namespace gde {

// Error types raised by the engine's components; the error policy maps them to engine codes.
enum DownloadErrorType : int32_t {
  kErrNone = 0,
  kErrFileSystem = 1,  // code = file-system number (errno or 10020/10030)
  kErrWritePermission = 2,
  kErrDiskFull = 3,
  kErrHttpFailure = 4,
  kErrHttpOther = 5,    // other HTTP status, TLS failure, a broken range answer
  kErrNotFound = 6,     // 404, bad URL
  kErrUnreachable = 7,  // network unavailable, server unreachable
  kErrConnection = 8,   // connection refused or dropped, short body
  kErrTimeout = 9,
  kErrServerAuth = 10,
  kErrProxyAuth = 11,
  kErrIntermittentHttp = 12,  // 503, 504
  kErrIntermittentParse = 13,
  kErrRedirectLoop = 14,
  kErrDeadConnections = 15,
  kErrOtherNetwork = 16,
  kErrValidation = 17,
  kErrNotInitialised = 18,
};

// The engine's own file-system numbers.
constexpr int32_t kFsNoRoom = 10020;
constexpr int32_t kFsOther = 10030;

// DownloadError::reserved of a record that is no failure but marks where data arrived between errors.
constexpr uint32_t kProgressMark = 0x50524f47;

// One failure of an engine component.
struct DownloadError {
  int32_t type = 0;
  int32_t code = 0;
  std::string message;
  uint32_t reserved = 0;
  uint32_t segment = 0;
};

}  // namespace gde
