/* The records and entry points shared by the installer core and an installer engine library
 * ("TavixPIM.dylib"). C linkage, natural x86_64 layout: the engine and the core must agree on every
 * field of these records, so both include this one header and name the fields, never their offsets.
 *
 * Calling contract:
 * - pim_startWorkflow runs on the caller's install thread and blocks until the installation ends.
 *   Every progress callback is made on that same thread while the call runs. The record passed to
 *   the callback belongs to the engine and is valid only during the callback; texts the callback
 *   writes into it (proxy credentials before answering PIM_ANSWER_RETRY) must stay valid until the
 *   callback's next call or until pim_startWorkflow returns, and the engine copies them at once.
 * - The text filled by pim_getInstallStatus is released with pim_freeString only.
 * - The installed-packages text of pim_getInstalledPackagesInfo belongs to the library reference and
 *   is released by pim_freeLiraryRef (spelled so by the engine).
 */
#ifndef ZOV_PIM_API_H
#define ZOV_PIM_API_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PIM_ENGINE_FILE_NAME "TavixPIM.dylib"

/* Phases of a progress record. */
enum PIMPhase {
  PIM_PHASE_PROGRESS = 0, /* plain progress, or an error when errorCode is not 0 */
  PIM_PHASE_DOWNLOAD_STARTED = 1,
  PIM_PHASE_DOWNLOAD_ENDED = 2,
  PIM_PHASE_DOWNLOAD_FAILED = 3,
  PIM_PHASE_NO_CANCEL_PROGRESS = 4, /* progress during which Cancel is disabled */
  PIM_PHASE_INSTALL_STARTED = 5,
  PIM_PHASE_INSTALL_FINISHED = 6
};

/* Answers of the progress callback. */
enum PIMAnswer {
  PIM_ANSWER_NO_RECORD = -1,
  PIM_ANSWER_CONTINUE = 0,
  PIM_ANSWER_WAIT = 2,          /* the user or the desktop client is deciding: call again later */
  PIM_ANSWER_QUIT_DECLINED = 3, /* continue */
  PIM_ANSWER_CANCEL = 4,
  PIM_ANSWER_RETRY = 5 /* retry the failed step (with the credentials written, after 212) */
};

/* Results of pim_startWorkflow the core relies on; any other value is a failure code. */
enum PIMResult { PIM_RESULT_SUCCESS = 0, PIM_RESULT_INSTALLED = 6, PIM_RESULT_CANCELLED = 215 };

/* The progress record handed to the callback. */
typedef struct PIMProgressInfo {
  float progress;            /* percent of the engine's work */
  int32_t phase;             /* enum PIMPhase */
  float percentBeforeCancel; /* percent of the download done when it was cancelled or failed */
  int32_t reserved1;
  int32_t reserved2;
  int32_t errorCode;         /* 0 when there is none */
  uint8_t recoverable;       /* the error allows a retry */
  const char* proxyUserName; /* written by the callback before it answers PIM_ANSWER_RETRY to 212 */
  const char* proxyPassword;
  float downloadRate;             /* bytes per second of the download */
  int32_t upgradeButtonClickTime; /* seconds; 0 when not known */
} PIMProgressInfo;

typedef int32_t (*PIMProgressCallback)(PIMProgressInfo* info);

/* The request of pim_startWorkflow. */
typedef struct PIMWorkflowData {
  int32_t launchMode; /* 0 legacy, 1 ESD, 2 product media, 3 self-update */
  PIMProgressCallback callback;
  const char* applicationsXml; /* the client's application element, NUL-terminated UTF-8 */
  const char* proxyUserName;   /* empty when none */
  const char* proxyPassword;   /* empty when none */
} PIMWorkflowData;

/* The second argument of pim_startWorkflow: zeroed by the caller, never read afterwards. */
typedef struct PIMWorkflowOutput {
  intptr_t reserved[2];
} PIMWorkflowOutput;

/* Entry points, looked up by these names. */
typedef int32_t (*PIMStartWorkflowFn)(PIMWorkflowData* data, PIMWorkflowOutput* output);
typedef int32_t (*PIMGetInstallStatusFn)(char** status);
typedef int32_t (*PIMFreeStringFn)(char** text);
typedef int32_t (*PIMCreateLibraryRefFn)(void** reference, const char* baseFolder);
typedef int32_t (*PIMGetInstalledPackagesInfoFn)(void* reference, char** xml);
typedef int32_t (*PIMFreeLibraryRefFn)(void** reference);

#define PIM_START_WORKFLOW_SYMBOL "pim_startWorkflow"
#define PIM_GET_INSTALL_STATUS_SYMBOL "pim_getInstallStatus"
#define PIM_FREE_STRING_SYMBOL "pim_freeString"
#define PIM_CREATE_LIBRARY_REF_SYMBOL "pim_createLibraryRef"
#define PIM_GET_INSTALLED_PACKAGES_INFO_SYMBOL "pim_getInstalledPackagesInfo"
#define PIM_FREE_LIBRARY_REF_SYMBOL "pim_freeLiraryRef"

#ifdef __cplusplus
}
#endif

#endif /* ZOV_PIM_API_H */
