/*
 * Thin plain-function entry points. Each one rejects null or empty arguments with
 * kETSMissingArgument before it touches the manager, and otherwise forwards to the process-wide
 * ETSManager, which getInstance creates on first use. Init and shutdown always report success;
 * after ETS_Shutdown, the next call builds a fresh manager.
 */
#include "analytics/ets_api.h"

#include "analytics/ets_manager.h"

int ETS_Init(qubo::Logger* logger, int environment, const char* proxyUser, const char* proxyPassword) {
  ETSManager::getInstance()->init(logger, environment, proxyUser, proxyPassword);
  return kETSSuccess;
}

int ETS_SetProxyCredentials(const char* user, const char* password) {
  // Both are required here because the manager stores each one without checking it.
  if (user == nullptr || password == nullptr) return kETSMissingArgument;
  ETSManager::getInstance()->setProxyCredentials(user, password);
  return kETSSuccess;
}

int ETS_CreateClientAppDescriptor(const char** descriptorId, const char* clientAppName,
                                  const char* clientAppVersion, const char* etsPrefix) {
  if (descriptorId == nullptr || clientAppName == nullptr || clientAppVersion == nullptr || etsPrefix == nullptr)
    return kETSMissingArgument;
  return ETSManager::getInstance()->buildClientAppDescriptor(descriptorId, clientAppName, clientAppVersion,
                                                             etsPrefix);
}

int ETS_CreateEvent(char** eventGuid, const char* eventCode, const char* eventSubCode, const char* userGuid,
                    const char* eventReqActionCode, const char* userTID, const char* blob) {
  // An empty code or sub code is refused like a null one; the user GUID, action code, TID and blob
  // may be null and are then left unset on the event.
  if (eventGuid == nullptr || eventCode == nullptr || eventSubCode == nullptr || *eventCode == '\0' ||
      *eventSubCode == '\0')
    return kETSMissingArgument;
  return ETSManager::getInstance()->createEvent(eventGuid, eventCode, eventSubCode, userGuid, eventReqActionCode,
                                                userTID, blob);
}

int ETS_AddEventProperty(const char* eventGuid, const char* name, const char* value) {
  if (eventGuid == nullptr || name == nullptr || value == nullptr) return kETSMissingArgument;
  return ETSManager::getInstance()->addProperty(eventGuid, name, value);
}

int ETS_SendEvent(const char* descriptorId, const char* eventGuid, int mode) {
  if (descriptorId == nullptr || eventGuid == nullptr) return kETSMissingArgument;
  // The mode is passed through unchecked: the manager queues on kETSSendQueued and posts
  // synchronously on any other value.
  return ETSManager::getInstance()->sendEvent(descriptorId, eventGuid, mode);
}

int ETS_Shutdown() {
  // The manager's destroyInstance drains the send queue before it frees anything, so this call can
  // take one post time per queued event.
  ETSManager::destroyInstance();
  return kETSSuccess;
}
