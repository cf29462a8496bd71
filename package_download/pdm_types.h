#pragma once

#include <cstdint>
#include <string>

#include "download_engine/dle_types.h"

// Records, run states and status codes that cross the package download manager's public interface
// (PDMInstance). The clients build PDMInitData and read PDMProgress / PDMStatus copies.
namespace tavix::PackageDownloadManager {

class IPdmIntercept;

// Which workflow an operation runs.
enum PDMOperationType : int32_t {
  PDM_OPERATION_PACKAGE = 0,                // manifest URL -> package unpacked into operationLocation
  PDM_OPERATION_FILE = 1,                   // one file URL -> operationLocation/targetFileName
  PDM_OPERATION_PACKAGE_FROM_MANIFEST = 2,  // manifest text -> package in operationLocation
};

// Run states: single values, tested as bit masks.
enum PDMRunState : int32_t {
  PDM_PAUSED = 1,
  PDM_PAUSED_BY_ERROR = 2,  // a retryable download error; waits for resume or cancel
  PDM_FAILED = 4,           // the manager thread has ended
  PDM_STOPPED = 8,          // initial state, and after cancel
  PDM_RUNNING = 16,
  PDM_COMPLETE = 32,
};

// Results of the PDMInstance operations.
enum PDMResult : int32_t {
  PDM_OK = 0,
  PDM_RESULT_REFUSED = 30,  // start in a run state that does not allow it
  PDM_RESULT_FAILED = -1,   // workflow or thread could not be made; resume when not paused
  PDM_RESULT_BAD_INIT_DATA = -10,
  PDM_RESULT_NOT_INITIALISED = -40,
};

// Package status codes (PDMStatus::code). Engine error codes passed through keep the engine's names
// (download_engine/dle_types.h): -4, -8, -10, -15, -20, -30, -45, -50, -60.
enum PDMStatusCode : int32_t {
  PDM_ERROR_NONE = 0,
  PDM_ERROR_INVALID_DATA = -3,   // manifest or validation data missing, malformed or inconsistent
  PDM_ERROR_FILE_SYSTEM = -190,  // engine -100, -90, -80, -70; or the operation folder cannot be made
  PDM_ERROR_UNTYPED_ACTION = -201,
  PDM_ERROR_DOWNLOAD = -210,  // any other engine code
  PDM_ERROR_SIGNATURE = -220,
  PDM_ERROR_ACTION_FAILED = -230,
};

// Notification types of IPdmIntercept::notify.
enum PDMMessageType : int32_t {
  PDM_MSG_PROGRESS = 0,  // data: the context's PDMProgress
  PDM_MSG_STATUS = 1,    // data: the context's PDMStatus
};

// What the client gives PDMInstance::init.
struct PDMInitData {
  int32_t operationType = PDM_OPERATION_FILE;
  std::string baseURL;                 // prefix of the manifest's relative asset and validation paths
  std::string initiatorURL;            // manifest URL (type 0) or file URL (type 1)
  std::string initiatorData;           // manifest text (type 2)
  std::string operationLocation;       // folder of the operation / destination of the asset's actions
  std::string targetFileName;          // empty = last path component of the URL
  bool reservedFlag = true;            // carried, never read
  bool validateSignature = true;       // false: the signature state passes without a check
  IPdmIntercept* intercept = nullptr;  // not owned; must outlive the operation
  DLEPrefStruct dlePrefs;
};

// The outcome of an operation. `text` lists "P:<package code>", then for download failures
// ",PS:<extended engine code>,G:<engine code>".
struct PDMStatus {
  PDMStatus(int32_t statusCode, bool isRetryable, std::string statusText)
      : code(statusCode), retryable(isRetryable), text(std::move(statusText)) {}

  int32_t code;
  bool retryable;
  std::string text;
};

struct PDMProgress {
  int32_t percent = -1;    // 0-100, never decreases
  uint64_t assetSize = 0;  // from the manifest; 0 for a single file
  int32_t runState = PDM_STOPPED;
};

}  // namespace tavix::PackageDownloadManager
