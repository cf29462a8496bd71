/*
 * Builds and sends the bootstrapper's analytics events through the ETS client API. Each public
 * post method checks its start flag where it has one, fills an EventArguments and hands it to
 * postEvent. postEvent starts the client on first use through ensureStarted, creates the event,
 * and adds the common properties (OS, install mode, versions, bitness, session and workflow IDs).
 * It then adds the properties for that event and sends it, queued, or at once for a user cancel.
 * Versions, the status text, the data folder and the cached workflow ID are shared under mutex_.
 * The start flags are atomics set by the start posts, so an end or fatal error is posted only
 * after its matching start.
 */
#include "analytics/analytics_ets_helper.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "analytics/ets_api.h"
#include "analytics/ets_manager.h"
#include "analytics/ets_status_names.h"
#include "analytics/event_identifiers.h"
#include "bootstrapper/pim_api.h"
#include "bootstrapper/system_check.h"
#include "bootstrapper/zov_session_proxy.h"
#include "foundation/logging/logger.h"
#include "foundation/strings/os_version.h"
#include "foundation/strings/version.h"
#include "foundation/xml/xml_parser.h"

namespace {

// Passed as ETS_Init's environment argument each time the client is started.
constexpr int kAcceptanceEnvironment = 7;
// Send mode used instead of kETSSendQueued when the post is a user cancel, so the event goes out
// before the call returns.
constexpr int kSendAtOnce = 1;
// Sub-code given to every ETS_CreateEvent; the tests expect it verbatim as eventSubCode.
const char* const kSubCode = "NULL_SUB_CODE";
// Reported as NXDC_ZOV_Version on every event.
const char* const kZovVersion = "3.1.0.108";

// Event codes; postEvent compares the name it is given against these to decide which extra
// properties an event gets.
const std::string kDownloadStart = "NXDC_BOOTSTRAP_DL_START";
const std::string kDownloadEnd = "NXDC_BOOTSTRAP_DL_END";
const std::string kDownloadFatalError = "NXDC_BOOTSTRAP_DL_FATAL_ERROR";
const std::string kInstallStart = "NXDC_BOOTSTRAP_INSTALL_START";
const std::string kInstallEnd = "NXDC_BOOTSTRAP_INSTALL_END";
const std::string kInstallFatalError = "NXDC_BOOTSTRAP_INSTALL_FATAL_ERROR";
// Used instead of the three above after setUseOldEventNames(true); postEvent's branches test only
// the new names, so an old install end carries no engine parameters and an old error carries only
// Error_Code.
const std::string kOldInstallStart = "PTV_QUBO_BOOTSTRAPPER_START";
const std::string kOldInstallEnd = "PTV_QUBO_BOOTSTRAPPER_FINISH";
const std::string kOldInstallFatalError = "PTV_QUBO_BOOTSTRAPPER_ERROR";
// Matched in postEvent like kInstallEnd: it reads the engine parameters and deletes the
// workflow-ID file.
const std::string kOlderManagerInstallEnd = "PTV_BOOTSTRAP_INSTALL_END";
const std::string kAdminPrivileges = "NXDC_BOOTSTRAP_ADMINPRIVELEGES";

// A float of the engine's record as a whole number: truncated toward zero, NaN as 0, and clamped to
// the int range instead of the undefined conversion of a value beyond it.
std::string truncated(float value) {
  // Infinities are reported as 0 too, not clamped.
  if (!std::isfinite(value)) return "0";
  // Example: 42.9f gives 42; 1000.6f * 8 = 8004.8 gives 8004; 3e10f is clamped to INT32_MAX first.
  const double clamped = std::clamp(static_cast<double>(value), static_cast<double>(INT32_MIN),
                                    static_cast<double>(INT32_MAX));
  return std::to_string(static_cast<int32_t>(clamped));
}

// True when `older` is an earlier version than `newer`: as version numbers when both read as such,
// else as text.
bool isEarlierVersion(const std::string& older, const std::string& newer) {
  int32_t a[4] = {};
  int32_t b[4] = {};
  if (qubo::parseVersion(older, a) && qubo::parseVersion(newer, b)) return qubo::compareVersion(a, b) < 0;
  // Fallback when either string does not parse, such as an empty version: plain lexical order.
  return older < newer;
}

}  // namespace

// An empty folder is resolved later by dataFolder() and cached there.
AnalyticsEtsHelper::AnalyticsEtsHelper(std::string dataFolder)
    : dataFolder_(std::move(dataFolder)), dataFolderGiven_(!dataFolder_.empty()) {}

// Shuts the ETS client down if it is started.
AnalyticsEtsHelper::~AnalyticsEtsHelper() { shutdown(); }

const char* AnalyticsEtsHelper::ensureStarted() {
  std::lock_guard<std::mutex> guard(mutex_);
  // Already started: return the cached descriptor without initialising again.
  if (started_) return descriptorId_;
  // The logger outlives shutdown() and is reused when the client is started again.
  if (!logger_) logger_ = std::make_unique<qubo::Logger>("ZOV", "", "Download", "ZOV", "ETS");
  ETS_Init(logger_.get(), kAcceptanceEnvironment, nullptr, nullptr);
  // Cleared so the pointer holds only what this create writes.
  descriptorId_ = nullptr;
  ETS_CreateClientAppDescriptor(&descriptorId_, "nxdc_client", "2.1.0.108", "nxdc");
  int bits = 0;
  // Empty when the bitness can't be read; OSBit and NXDC_OSBitness are then sent empty.
  osBitness_ = qubo::getOSBitness(bits) ? std::to_string(bits) : "";
  // Init, descriptor creation and this flag all happen under mutex_, so concurrent first posts
  // start the client once.
  started_ = true;
  return descriptorId_;
}

void AnalyticsEtsHelper::shutdown() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!started_) return;
  ETS_Shutdown();
  started_ = false;
  // Cleared with started_, so the next ensureStarted initialises the client and registers a new
  // descriptor.
  descriptorId_ = nullptr;
}

std::string AnalyticsEtsHelper::dataFolder() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // A folder given to the constructor or resolved earlier is returned without a lookup.
    if (!dataFolder_.empty()) return dataFolder_;
  }
  // Resolved outside the lock; two threads may both look it up, and each stores its own result.
  std::string folder;
  if (!getEventDataFolder(folder)) {
    if (logger_) logger_->warn(nullptr, "Failed getBSoutputXMLfilePath");
    // On failure the empty folder is passed on as-is to the workflow-ID read and delete calls.
    return "";
  }
  if (logger_) logger_->trace("bSoutputXMLfilePath %s", (folder + "/" + getSessionID() + ".xml").c_str());
  std::lock_guard<std::mutex> guard(mutex_);
  dataFolder_ = folder;
  return folder;
}

// Atomic; it only affects install posts made after it.
void AnalyticsEtsHelper::setUseOldEventNames(bool useOldNames) { oldEventNames_ = useOldNames; }

void AnalyticsEtsHelper::setVersions(const std::string& versionOnMachine, const std::string& versionDownloading) {
  std::lock_guard<std::mutex> guard(mutex_);
  versionOnMachine_ = versionOnMachine;
  versionDownloading_ = versionDownloading;
}

void AnalyticsEtsHelper::setProxyCredentials(const std::string& userName, const std::string& password) {
  // Starts the client first so the credentials reach an initialised ETS.
  ensureStarted();
  ETS_SetProxyCredentials(userName.c_str(), password.c_str());
}

void AnalyticsEtsHelper::getWorkflowID(std::string& workflowId, qubo::Logger* logger) {
  ensureStarted();
  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (workflowIdKnown_) {
      workflowId = workflowId_;
      return;
    }
  }
  // Read or created outside the lock; a null logger falls back to the helper's own.
  const std::string id = readOrCreateWorkflowID(dataFolder(), logger != nullptr ? logger : logger_.get());
  std::lock_guard<std::mutex> guard(mutex_);
  // Another thread may have stored an ID meanwhile; the first one stored wins, so every caller
  // sees one ID for the helper's life.
  if (!workflowIdKnown_) {
    workflowId_ = id;
    workflowIdKnown_ = true;
  }
  workflowId = workflowId_;
}

void AnalyticsEtsHelper::setErrorDetails(const std::string& details) {
  std::lock_guard<std::mutex> guard(mutex_);
  // Kept as XML text; readEtsParams parses it on each install end or install fatal error.
  installStatusText_ = details;
}

std::string AnalyticsEtsHelper::getPimStatusName(int status) {
  const auto& names = engineStatusNames();
  const auto found = names.find(status);
  // Codes missing from the table come back as their number, e.g. 7 gives "7".
  return found != names.end() ? found->second : std::to_string(status);
}

void AnalyticsEtsHelper::postDownloadStart(ZOVSessionProxy* session) {
  // Set before posting so the matching end or error is accepted; it is never cleared.
  downloadStarted_ = true;
  postEvent(kDownloadStart, session, {});
}

void AnalyticsEtsHelper::postDownloadEnd(ZOVSessionProxy* session, const PIMProgressInfo* progress) {
  // Without an earlier postDownloadStart nothing is sent.
  if (!downloadStarted_.load()) return;
  EventArguments arguments;
  arguments.progress = progress;
  postEvent(kDownloadEnd, session, arguments);
}

void AnalyticsEtsHelper::postDownloadFatalError(ZOVSessionProxy* session, const std::string& statusName,
                                                bool userCancel, const PIMProgressInfo* progress) {
  if (!downloadStarted_.load()) return;
  downloadFailed_ = true;
  EventArguments arguments;
  arguments.errorCode = statusName;
  // A cancel makes postEvent send at once instead of queuing.
  arguments.cancel = userCancel;
  arguments.progress = progress;
  postEvent(kDownloadFatalError, session, arguments);
}

void AnalyticsEtsHelper::postInstallStart(ZOVSessionProxy* session) {
  installStarted_ = true;
  postEvent(oldEventNames_.load() ? kOldInstallStart : kInstallStart, session, {});
}

void AnalyticsEtsHelper::postInstallEnd(ZOVSessionProxy* session) {
  if (!installStarted_.load()) return;
  postEvent(oldEventNames_.load() ? kOldInstallEnd : kInstallEnd, session, {});
}

void AnalyticsEtsHelper::postInstallFatalError(ZOVSessionProxy* session, const std::string& statusName) {
  if (!installStarted_.load()) return;
  EventArguments arguments;
  arguments.errorCode = statusName;
  postEvent(oldEventNames_.load() ? kOldInstallFatalError : kInstallFatalError, session, arguments);
}

bool AnalyticsEtsHelper::postAdminPrivilegesSuccess(ZOVSessionProxy* session) {
  EventArguments arguments;
  arguments.adminActionValue = "Success";
  postEvent(kAdminPrivileges, session, arguments);
  // Reports true in every case, since ETS results are not examined.
  return true;
}

bool AnalyticsEtsHelper::postAdminPrivilegesFailure(ZOVSessionProxy* session) {
  EventArguments arguments;
  arguments.adminActionValue = "Failure";
  postEvent(kAdminPrivileges, session, arguments);
  return true;
}

std::string AnalyticsEtsHelper::installMode(ZOVSessionProxy* session) {
  // The nxdcUpdated option gives Self-Update even when no version is on the machine.
  if (session != nullptr && session->commandLine.hasArgument("nxdcUpdated")) return "Self-Update";
  std::lock_guard<std::mutex> guard(mutex_);
  return !versionOnMachine_.empty() && isEarlierVersion(versionOnMachine_, versionDownloading_) ? "Self-Update"
                                                                                               : "Fresh";
}

void AnalyticsEtsHelper::readEtsParams(char* eventGuid) {
  std::string status;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    // Copied under the lock and parsed outside it.
    status = installStatusText_;
  }
  qubo::XMLParser parser;
  // No status text or XML that won't parse: no parameters are added.
  if (status.empty() || !parser.initWithXMLString(status)) return;
  int count = 0;
  // Each param element becomes one property, named by its name attribute and valued by its text;
  // the tests' two params give A=1 and B=2.
  qubo::TXNodeList list = parser.getNodeListForXQuery("//install_result/ets_params/param", &count);
  for (int i = 0; list != nullptr && i < count; ++i) {
    qubo::TXNode node = parser.getNodeAtIndexFromNodeList(list, i);
    const auto attributes = parser.getAttributeMapFromNode(node);
    const auto name = attributes.find("name");
    std::string value;
    // If the node map has several entries the last one's text is used; with none the value stays
    // empty.
    for (const auto& [key, text] : parser.getMapOfNode(node)) value = text;
    // A param without a name attribute is added under an empty name.
    ETS_AddEventProperty(eventGuid, name != attributes.end() ? name->second.c_str() : "", value.c_str());
  }
}

void AnalyticsEtsHelper::postEvent(const std::string& eventName, ZOVSessionProxy* session,
                                   const EventArguments& arguments) {
  const char* descriptorId = ensureStarted();
  char* guid = nullptr;
  // If creation fails the event is dropped without a trace for the caller.
  if (ETS_CreateEvent(&guid, eventName.c_str(), kSubCode, nullptr, nullptr, nullptr, nullptr) != kETSSuccess)
    return;
  auto add = [guid](const std::string& name, const std::string& value) {
    ETS_AddEventProperty(guid, name.c_str(), value.c_str());
  };

  // Product_ID comes first, and only when the session has a non-empty SAP code.
  if (session != nullptr && !session->productInfo.getSAPCode().empty())
    add("Product_ID", session->productInfo.getSAPCode());
  SystemCheck systemCheck;
  bool windows = false;
  systemCheck.isWindowsOS(windows);
  // Any system other than Windows is reported as mac.
  add("OSName", windows ? "win" : "mac");
  add("OS", windows ? "win" : "mac");
  // installMode locks mutex_ itself, so it must run before the locked block below; mutex_ is not
  // recursive.
  add("NXDC_Install_Mode", installMode(session));
  add("NXDC_ZOV_Version", kZovVersion);
  std::string bitness;
  {
    // Read together under the lock so a concurrent setVersions can't show one old and one new
    // value.
    std::lock_guard<std::mutex> guard(mutex_);
    add("NXDC_Version_Downloading", versionDownloading_);
    add("NXDC_Version_On_Machine", versionOnMachine_);
    bitness = osBitness_;
  }
  add("OSBit", bitness);
  add("NXDC_OSBitness", bitness);
  add("zovSessionID", getSessionID());
  std::string workflowId = session != nullptr ? session->workflowId() : "";
  // The session's workflow ID wins; otherwise the helper's cached or file-based one is used, which
  // may create the file.
  if (workflowId.empty()) getWorkflowID(workflowId, logger_.get());
  add("zovWorkflowID", workflowId);

  // Progress properties are added only to download end and download fatal error, and only when a
  // record is given.
  if ((eventName == kDownloadEnd || eventName == kDownloadFatalError) && arguments.progress != nullptr) {
    add("NXDC_DL_Complete_BefCancel", truncated(arguments.progress->percentBeforeCancel));
    add("NXDC_Install_Upgrade_BtnClickTime", std::to_string(arguments.progress->upgradeButtonClickTime));
    // The rate is multiplied by 8 before truncation: 1000.6 becomes 8004.8, sent as 8004.
    add("QUBO_DownloadRate", truncated(arguments.progress->downloadRate * 8.0f));
  }
  // The old-name install events don't match here, so they get no engine parameters.
  if (eventName == kInstallFatalError || eventName == kInstallEnd || eventName == kOlderManagerInstallEnd)
    readEtsParams(guid);
  if (eventName == kInstallEnd || eventName == kOlderManagerInstallEnd) {
    int error = 0;
    // After a new-name install end the workflow-ID file is deleted; workflowId_ keeps the cached
    // ID.
    deleteWorkflowIDFile(dataFolder(), logger_.get(), error);
  }
  // Added after the engine parameters, so an install fatal error lists A, B, then Error_Code.
  if (!arguments.errorCode.empty()) add("Error_Code", arguments.errorCode);
  if (eventName == kDownloadFatalError) {
    add("NXDC_ELEVATION_TIME", "0");
    // YES once the session has launched its helper, else PRE_ELEVATION.
    add("NXDC_ELEVATION_ACTION",
        session != nullptr && session->helperLaunched.load() ? "YES" : "PRE_ELEVATION");
    add("NXDC_TypeCancel", arguments.cancel ? "TRUE" : "FALSE");
  }
  if (eventName == kAdminPrivileges)
    add("NXDC_BOOTSTRAP_ADMINPRIVELEGES_ACTION_PVALUE", arguments.adminActionValue);
  std::string major;
  std::string minor;
  std::string bugFix;
  systemCheck.getOSVersionStrings(major, minor, bugFix);
  add("OSVersion", major + "." + minor + "." + bugFix);
  add("OS_Version", major + "." + minor + "." + bugFix);

  // User cancels are sent at once and all others are queued; a null descriptor is passed as an
  // empty string.
  ETS_SendEvent(descriptorId != nullptr ? descriptorId : "", guid,
                arguments.cancel ? kSendAtOnce : kETSSendQueued);
}
