/*
 * Keeps the process-wide event client: descriptors keyed by their lower-case GUID text, pending
 * and sent event records keyed by the address of the GUID buffer handed to the caller, and the
 * connection settings under configLock_. sendEvent takes a record out of the pending map and
 * either posts it on the caller's thread or hands it to the send queue, whose thread calls
 * postEvent; a refused hand-over or a failed post puts it back as pending, otherwise it moves to
 * the sent map. postEvent stamps the event, wraps its XML in an eventList document and passes it
 * to httpPost, which maps the connector's answer to an ETS code. init sets the endpoint, time-out
 * and logger that later posts read; destroyInstance drains the queue before it frees the manager
 * and every record.
 */
#include "analytics/ets_manager.h"

#include <cctype>
#include <cstring>

#include "analytics/async_event_queue.h"
#include "analytics/client_app_descriptor.h"
#include "analytics/ets_data.h"
#include "analytics/ets_time_stamp.h"
#include "analytics/event_service_settings.h"
#include "foundation/http/http_connector.h"
#include "foundation/logging/logger.h"
#include "foundation/strings/uuid_string.h"
#include "foundation/xml/xml_parser.h"

namespace {

std::mutex& singletonLock() {
  // A function-local static, so the mutex exists before the first getInstance call, whatever the
  // order of static initialisation.
  static std::mutex lock;
  return lock;
}

// Atomic so that the check made outside the lock in getInstance and destroyInstance is not a data
// race.
std::atomic<ETSManager*> instance{nullptr};

bool makeLowerCaseGUID(std::string& guid) {
  // On false, the callers return kETSNoGuid. The cast to unsigned char keeps tolower defined for
  // bytes above 127.
  if (!qubo::createUUIDString(guid) || guid.empty()) return false;
  for (char& c : guid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return true;
}

void wipe(std::string& secret) {
  // Zeroes the characters first, because clear keeps the buffer and would leave the old text in
  // it.
  std::fill(secret.begin(), secret.end(), '\0');
  secret.clear();
}

}  // namespace

ETSManager* ETSManager::getInstance() {
  ETSManager* manager = instance.load();
  if (manager != nullptr) return manager;
  // This is reached only while no manager exists; the second check under the lock stops two first
  // callers from both building one.
  std::lock_guard<std::mutex> guard(singletonLock());
  if (instance.load() == nullptr) instance = new ETSManager();
  return instance.load();
}

void ETSManager::destroyInstance() {
  if (instance.load() == nullptr) return;
  std::lock_guard<std::mutex> guard(singletonLock());
  // The queue goes first: its thread still posts queued records through this manager and touches
  // records the manager owns, so it must be joined before the delete.
  AsyncEventQueue::destroyInstance();
  // exchange leaves the pointer null, so a second call returns at once and a later getInstance
  // builds a fresh manager.
  delete instance.exchange(nullptr);
}

ETSManager::~ETSManager() {
  // This also deletes queued records, which sit in sentEvents_ from the moment they are queued;
  // destroyInstance has joined the queue's thread before this runs.
  releaseEvents(pendingEvents_);
  releaseEvents(sentEvents_);
  logger_ = nullptr;
  std::lock_guard<std::mutex> guard(configLock_);
  wipe(proxyPassword_);
}

void ETSManager::releaseEvents(ObjectMap<const char*, ETSData*>& events) {
  std::lock_guard<LockableObject> guard(events.lock);
  // Deleting a record frees its event and GUID buffer, so every GUID pointer handed out is invalid
  // afterwards.
  for (auto& [guid, record] : events.map) delete record;
  events.map.clear();
}

void ETSManager::init(qubo::Logger* logger, int environment, const char* proxyUser, const char* proxyPassword) {
  // The settings are read before the lock is taken. A second init replaces the endpoint and
  // time-out, which is how changed settings take effect.
  const EventServiceEndpoint endpoint = eventServiceEndpoint(environment);
  const std::chrono::seconds timeout = eventServicePostTimeout();
  {
    std::lock_guard<std::mutex> guard(configLock_);
    urlPrefix_ = endpoint.urlPrefix;
    restPath_ = endpoint.restPath;
    timeout_ = timeout;
    if (proxyUser != nullptr) proxyUser_ = proxyUser;
    if (proxyPassword != nullptr) {
      wipe(proxyPassword_);
      proxyPassword_ = proxyPassword;
    }
  }
  logger_ = logger;
  // This also creates the send queue and its thread if none exists, for example after a shutdown.
  AsyncEventQueue::getInstance()->setLogger(logger);
}

void ETSManager::setProxyCredentials(const char* user, const char* password) {
  std::lock_guard<std::mutex> guard(configLock_);
  proxyUser_ = user;
  wipe(proxyPassword_);
  proxyPassword_ = password;
}

int ETSManager::buildClientAppDescriptor(const char** descriptorId, const char* name, const char* version,
                                         const char* prefix) {
  ClientAppDescriptor descriptor{name, version, prefix};
  std::string xml;
  if (!descriptor.toXML(xml)) {
    if (qubo::Logger* log = logger()) log->error(nullptr, "Error contructing CAD xml");
    return kETSXmlFailed;
  }
  std::string guid;
  if (!makeLowerCaseGUID(guid)) return kETSNoGuid;
  // The XML and the event source are stored under the GUID. The id handed out is the stored key's
  // own text, and postEvent finds descriptors by text, unlike events.
  descriptors_.insert(guid, {xml, descriptor.eventSource()});
  std::lock_guard<LockableObject> guard(descriptors_.lock);
  const auto found = descriptors_.map.find(guid);
  if (found == descriptors_.map.end()) return kETSNoGuid;
  *descriptorId = found->first.c_str();
  return kETSSuccess;
}

int ETSManager::createEvent(char** eventGuid, const char* code, const char* subCode, const char* userGuid,
                            const char* actionCode, const char* userTID, const char* blob) {
  std::string guid;
  if (!makeLowerCaseGUID(guid)) return kETSNoGuid;
  auto event = std::make_unique<RAVIrozovara::HostedServicesEvent>();
  event->eventCode = code;
  event->eventSubCode = subCode;
  if (userGuid != nullptr) event->userGuid = userGuid;
  if (actionCode != nullptr) event->eventReqActionCode = actionCode;
  if (userTID != nullptr) event->userTID = userTID;
  if (blob != nullptr) event->blob = blob;
  // The copy includes the terminator, and the record owns the buffer, so the pointer handed out
  // stays valid until the manager is destroyed.
  auto buffer = std::make_unique<char[]>(guid.size() + 1);
  std::memcpy(buffer.get(), guid.c_str(), guid.size() + 1);
  event->eventGuid = buffer.get();
  char* handedOut = buffer.get();
  auto* record = new ETSData(std::move(event), std::move(buffer));
  if (qubo::Logger* log = logger()) log->info("Event Guid generated is: '%s'", guid.c_str());
  // Keyed by the buffer's address, so only this very pointer finds the event again.
  pendingEvents_.insert(handedOut, record);
  *eventGuid = handedOut;
  return kETSSuccess;
}

int ETSManager::addProperty(const char* eventGuid, const char* name, const char* value) {
  bool found = false;
  bool added = false;
  {
    // Under the pending map's lock: a sender takes the record out under the same lock, so the
    // property is either in the event it posts or refused.
    std::lock_guard<LockableObject> guard(pendingEvents_.lock);
    const auto entry = pendingEvents_.map.find(eventGuid);
    if (entry != pendingEvents_.map.end()) {
      found = true;
      added = entry->second->event()->addParam(name, value);
    }
  }
  qubo::Logger* log = logger();
  if (!found) {
    if (log != nullptr) log->info("There is no event with eventguid '%s'", eventGuid);
    return kETSNoSuchEvent;
  }
  if (!added) {
    if (log != nullptr)
      log->error(nullptr, "Adding Property '%s' with value '%s' for eventguid '%s' failed", name, value, eventGuid);
    // A parameter that could not be added maps to kETSNoGuid (-2).
    return kETSNoGuid;
  }
  return kETSSuccess;
}

ETSData* ETSManager::takePending(const char* eventGuid) {
  std::lock_guard<LockableObject> guard(pendingEvents_.lock);
  const auto entry = pendingEvents_.map.find(eventGuid);
  if (entry == pendingEvents_.map.end()) return nullptr;
  ETSData* record = entry->second;
  // The removal happens under the map's lock, so at most one caller gets a given record.
  pendingEvents_.map.erase(entry);
  return record;
}

// Reinserted under its own buffer, so the caller's pointer finds it again for a resend.
void ETSManager::putPending(ETSData* record) { pendingEvents_.insert(record->guidBuffer(), record); }

int ETSManager::sendEvent(const char* descriptorId, const char* eventGuid, int mode) {
  // The record leaves the pending map before it is posted or queued, so two sends of one event from
  // two threads never post it twice: the second finds nothing.
  ETSData* record = takePending(eventGuid);
  if (record == nullptr) {
    if (qubo::Logger* log = logger()) log->error(nullptr, "Invalid Event to be send. There is no event with GUID: '%s'", eventGuid);
    return kETSNoSuchEvent;
  }
  // Set before the record is queued, so the queue's thread reads it when it posts.
  record->descriptorId = descriptorId;
  int result = kETSSuccess;
  if (mode == kETSSendQueued) {
    if (!AsyncEventQueue::getInstance()->enqueue(record)) {
      putPending(record);
      return kETSPostFailed;
    }
  } else {
    result = postEvent(record);
    // An unknown descriptor returns the record to the pending map without marking it sent.
    if (result == kETSNoDescriptor) {
      putPending(record);
      return result;
    }
    record->setSent(true);
    if (result < 0) {
      putPending(record);
      return result;
    }
  }
  // A queued record is filed here at once with result 0; its post happens later on the queue's
  // thread.
  sentEvents_.insert(record->guidBuffer(), record);
  return result;
}

int ETSManager::postEvent(ETSData* record) {
  if (record == nullptr) return kETSMissingArgument;
  const char* descriptorId = record->descriptorId.load();
  std::string eventSource;
  bool known = false;
  if (descriptorId != nullptr) {
    std::lock_guard<LockableObject> guard(descriptors_.lock);
    const auto found = descriptors_.map.find(descriptorId);
    if (found != descriptors_.map.end()) {
      known = true;
      eventSource = found->second.second;
    }
  }
  // An unknown or null descriptor id leaves the event untouched: no time stamp is added.
  if (!known) {
    record->postResult = kETSNoDescriptor;
    return kETSNoDescriptor;
  }
  RAVIrozovara::HostedServicesEvent& event = *record->event();
  const std::string timeStamp = getETSTimeStamp();
  event.eventDts = timeStamp;
  event.eventSource = eventSource;
  // Every post adds one more TimeStamp parameter, so a resent event carries one per attempt.
  event.addParam(std::string("TimeStamp"), timeStamp);

  std::string eventXml;
  std::string body;
  qubo::XMLParser eventDocument;
  qubo::XMLParser listDocument;
  qubo::TXNode eventRoot = nullptr;
  qubo::TXNode listRoot = nullptr;
  // The event's own XML is parsed and re-added as the only child of an eventList root, and that
  // whole document becomes the request body.
  if (!event.toXML(eventXml) || !eventDocument.initWithXMLString(eventXml) ||
      !eventDocument.getRootNode(eventRoot) || !listDocument.initWithXMLString("<eventList/>") ||
      !listDocument.getRootNode(listRoot) || !listDocument.addChildToNode(eventRoot, listRoot) ||
      !listDocument.getXMLString(body)) {
    if (qubo::Logger* log = logger()) log->error(nullptr, "Error contructing raw xml to post to ets");
    record->postResult = kETSXmlFailed;
    return kETSXmlFailed;
  }
  const int result = httpPost(body);
  // Stores 1 for success, so 0 keeps meaning "not posted yet".
  record->postResult = result == kETSSuccess ? 1 : result;
  return result;
}

int ETSManager::httpPost(const std::string& body) {
  qubo::HTTPConnector connector;
  qubo::QUBOUtils::HTTPRequest request;
  {
    std::lock_guard<std::mutex> guard(configLock_);
    // The settings are copied under the lock and the lock is released before the network call, so
    // a slow post does not block init or setProxyCredentials.
    connector.setProxyCredentials(proxyUser_, proxyPassword_);
    request.url = urlPrefix_;
    request.path = restPath_;
    request.timeout = static_cast<int32_t>(timeout_.count());
  }
  qubo::Logger* log = logger();
  connector.setLogger(log);
  request.method = "POST";
  request.body = body;
  if (log != nullptr) log->trace("http Request message is : %s", body.c_str());
  std::map<std::string, std::string> headers;
  std::string answer;
  const qubo::HTTPConnectorResponse response = connector.SendHTTPRequest(request, headers, answer);
  if (response == qubo::kHTTPResponseOK) {
    if (log != nullptr) log->debug("Events sent successfully");
    return kETSSuccess;
  }
  if (log != nullptr) log->error(nullptr, "SendEvent failed. HTTPConnectorResponse is : %d", response);
  // Only a time-out and a proxy authentication demand get codes of their own; every other answer,
  // including a refused connection or any non-OK HTTP status, becomes kETSPostFailed.
  if (response == qubo::kHTTPResponseTimeout) return kETSTimedOut;
  if (response == qubo::kHTTPResponseProxyAuthRequired) return kETSProxyAuthRequired;
  return kETSPostFailed;
}
