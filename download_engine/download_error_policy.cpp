/*
 * Turns each download error into an engine status (code, extended code, message, retryable flag)
 * and an action, and keeps the retry counts that decide when retrying stops. classifyError writes
 * its answer into status_, which getLastStatus and lastStatus read back afterwards. It counts
 * intermittent errors per error type and validation failures per segment. resetRetryCounts and
 * resetIntermittentErrors clear these counts between downloads or after progress. The static
 * helpers map a Linux errno to an engine file-system number, and that number to a status, without
 * touching any counter.
 */
#include "download_engine/download_error_policy.h"

#include <cerrno>

#include "download_engine/engine_logger.h"

namespace gde {

namespace {
// Count at which a retried intermittent type stops retrying: counts 1 to 12 give retry, count 13
// gives pause and sets the count back to zero.
constexpr int32_t kRetryLimit = 13;
// Same idea for one segment's validation failures: counts 1 to 10 give retry, and the 11th is
// fatal.
constexpr int32_t kValidationRetryLimit = 11;
// Engine file-system number that fileSystemNumberForErrno returns for ENAMETOOLONG and that
// mapFileSystemError turns into ERROR_PATH_TOO_LONG.
constexpr int32_t kFsPathTooLong = 63;

// Names the type in the overshoot log line; every type except connection and time-out,
// intermittent parse included, is logged under the intermittent name.
const char* overshootName(int32_t type) {
  switch (type) {
    case kErrConnection:
      return "ERROR_HTTP_CONNECTION_ERR";
    case kErrTimeout:
      return "http_timeout_error";
    default:
      return "ERROR_HTTP_INTERMITTENT";
  }
}
}  // namespace

// The four types whose counts resetIntermittentErrors clears; they are the same four that
// classifyError retries up to kRetryLimit.
DownloadErrorPolicy::DownloadErrorPolicy()
    : intermittentTypes_{kErrTimeout, kErrIntermittentParse, kErrIntermittentHttp, kErrConnection} {}

// Each call overwrites status_ in full: the extended code and message come from the error, and the
// switch then picks the code, the retryable flag and the action. The action is returned and also
// kept in status_.action.
int32_t DownloadErrorPolicy::classifyError(const DownloadError& error) {
  status_.extendedCode = error.code;
  status_.message = error.message;
  status_.retryable = 1;
  status_.action = DLE_ACTION_PAUSE;
  // The count goes up for every type, but only the four intermittent types ever read it.
  int32_t n = ++retryCounts_[error.type];

  auto set = [this](int32_t code, uint32_t retryable, int32_t action) {
    status_.code = code;
    status_.retryable = retryable;
    status_.action = action;
  };
  switch (error.type) {
    case kErrNone:
      set(ERROR_NONE, 1, DLE_ACTION_NONE);
      break;
    case kErrFileSystem:
      // An empty path is passed, so the message ends at its colon. mapFileSystemError replaces
      // error.message and always sets the action to pause.
      mapFileSystemError(error.code, &status_, "");
      break;
    case kErrWritePermission:
      set(ERROR_WRITE_PERMISSION, 1, DLE_ACTION_PAUSE);
      break;
    case kErrDiskFull:
      set(ERROR_OUTPUT_DISK_FULL, 1, DLE_ACTION_PAUSE);
      break;
    case kErrHttpFailure:
    case kErrHttpOther:
      set(ERROR_HTTP_FAILURE, 0, DLE_ACTION_FATAL);
      break;
    case kErrNotFound:
      set(ERROR_HTTP_INVALID_URL, 0, DLE_ACTION_FATAL);
      break;
    case kErrUnreachable:
      set(ERROR_NETWORK_UNAVAILABLE, 1, DLE_ACTION_PAUSE);
      break;
    case kErrConnection:
    case kErrTimeout:
    case kErrIntermittentHttp:
    case kErrIntermittentParse:
      set(error.type == kErrConnection || error.type == kErrTimeout ? ERROR_SERVER_UNRESPONSIVE
                                                                    : ERROR_HTTP_FAILURE,
          1, DLE_ACTION_RETRY);
      // Example: a 13th type-9 error in a row gives n = 13, so the action becomes pause. The next
      // type-9 error counts from 1 again and is retried.
      if (n >= kRetryLimit) {
        retryCounts_[error.type] = 0;
        status_.action = DLE_ACTION_PAUSE;
        if (!quiet_) getGDELogger()->info("Retry count overshoot for %s - %d", overshootName(error.type), n);
      }
      break;
    case kErrServerAuth:
      set(ERROR_CLIENT_AUTHENTICATION_REQUIRED, 1, DLE_ACTION_PAUSE);
      break;
    case kErrProxyAuth:
      set(ERROR_PROXY_AUTHENTICATION_REQUIRED, 1, DLE_ACTION_PAUSE);
      break;
    case kErrRedirectLoop:
    case kErrOtherNetwork:
      set(ERROR_HTTP_FAILURE, 0, DLE_ACTION_FATAL);
      break;
    case kErrDeadConnections:
      set(ERROR_SERVER_UNRESPONSIVE, 1, DLE_ACTION_PAUSE);
      break;
    case kErrValidation: {
      set(ERROR_DOWNLOAD_FILE_INVALID, 1, DLE_ACTION_RETRY);
      // Counted per segment rather than per type, in a map that resetRetryCounts leaves alone.
      int32_t m = ++validationRetryCounts_[error.segment];
      if (m >= kValidationRetryLimit) {
        validationRetryCounts_[error.segment] = 0;
        // retryable stays 1 even though the action is now fatal.
        status_.action = DLE_ACTION_FATAL;
        if (!quiet_)
          getGDELogger()->info("Retry count overshoot for ERROR_SEGMENT_VALIDATION_FAILURE - %d", m);
      }
      break;
    }
    default:
      set(ERROR_HTTP_FAILURE, 0, DLE_ACTION_FATAL);
      break;
  }
  return status_.action;
}

// Clears only the per-type counts; per-segment validation counts carry on.
void DownloadErrorPolicy::resetRetryCounts() { retryCounts_.clear(); }

// Erases the counts of the four intermittent types only; other types, such as unreachable, keep
// theirs.
void DownloadErrorPolicy::resetIntermittentErrors() {
  if (retryCounts_.empty()) return;
  for (int32_t type : intermittentTypes_) {
    auto it = retryCounts_.find(type);
    if (it == retryCounts_.end()) continue;
    if (!quiet_) getGDELogger()->info("resetting intermitent error %d from to %d to 0", type, it->second);
    retryCounts_.erase(it);
  }
}

// Copies every counter, so classifying on the copy shows what the next errors would cause while
// the real counts stay unchanged; quiet_ keeps the trial out of the log.
DownloadErrorPolicy DownloadErrorPolicy::trialCopy() const {
  DownloadErrorPolicy copy = *this;
  copy.quiet_ = true;
  return copy;
}

// True only for types that classifyError makes fatal and not retryable on the first occurrence,
// whatever the count.
bool DownloadErrorPolicy::isUnrecoverableType(int32_t type) {
  return type == kErrHttpFailure || type == kErrHttpOther || type == kErrNotFound;
}

void DownloadErrorPolicy::mapFileSystemError(int32_t number, DLEStatusStruct* status,
                                             const std::string& path) {
  // Every known number leaves action pause and retryable 1; only the default case clears
  // retryable.
  status->extendedCode = number;
  status->action = DLE_ACTION_PAUSE;
  status->retryable = 1;
  switch (number) {
    // 13 and 513 both read as access denied; fileSystemNumberForErrno only ever produces 13 of the
    // two.
    case 13:
    case 513:
      status->code = ERROR_WRITE_PERMISSION;
      status->message =
          "Access is denied to read or write the file (or directory) at the given location: " + path;
      break;
    case 514:
      status->code = ERROR_BAD_PATH_NAME;
      status->message =
          "The path used is invalid or unavailable and hence operation is not permitted at this path:" + path;
      break;
    case kFsNoRoom:
      status->code = ERROR_OUTPUT_DISK_FULL;
      status->message = "The disk is full to create file at:" + path;
      break;
    case kFsPathTooLong:
      status->code = ERROR_PATH_TOO_LONG;
      status->message = "The path is too long:" + path;
      break;
    // Anything unmatched, kFsOther included, is not retryable, and its message leaves out the
    // path.
    default:
      status->code = ERROR_FILE_HANDLING;
      status->retryable = 0;
      status->message = "There is some error in handling the file system.";
      break;
  }
}

// Folds many errno values into the few numbers mapFileSystemError tells apart, so each group of
// causes gets one engine code.
int32_t DownloadErrorPolicy::fileSystemNumberForErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
      return 13;
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return 514;
    case ENOSPC:
    case EDQUOT:
      return kFsNoRoom;
    case ENAMETOOLONG:
      return kFsPathTooLong;
    default:
      return kFsOther;
  }
}

}  // namespace gde
