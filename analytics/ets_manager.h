#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "analytics/object_map.h"

class ETSData;
namespace qubo {
class Logger;
}

// Result codes of the event client.
inline constexpr int kETSSuccess = 0;
inline constexpr int kETSPostFailed = -1;  // also: queued mode without a live queue thread
inline constexpr int kETSNoGuid = -2;      // also: descriptor not found after storing, property refused
inline constexpr int kETSMissingArgument = -3;
inline constexpr int kETSTimedOut = -5;
inline constexpr int kETSXmlFailed = -6;
inline constexpr int kETSNoSuchEvent = -7;
inline constexpr int kETSNoDescriptor = -8;
inline constexpr int kETSProxyAuthRequired = -9;

inline constexpr int kETSSendQueued = 2;  // send mode that hands the event to the send queue

// The process-wide event client behind the ETS_* functions (analytics/ets_api.h): client descriptors,
// pending and sent events, the endpoint and the proxy credentials.
//
// Threads: any thread may call any operation; the queue's thread calls postEvent. Each map has its
// own lock, held only to find, insert or erase; an event is touched only by the thread that took it
// out of the pending map (a property is added under the pending map's lock, so a send never sees a
// half-added one). The endpoint, time-out and credentials are copied under `configLock_` for each
// post. A post at once blocks its caller for up to the post time-out.
// Ownership: the manager owns every record, event and GUID buffer it hands out until destroyInstance;
// a descriptor id stays valid until then too. The logger is not owned. The proxy password is never
// logged.
class ETSManager {
 public:
  static ETSManager* getInstance();
  // Ends the send queue (which first posts what it holds), then frees the manager and everything it
  // owns. A later getInstance makes a new, empty manager.
  static void destroyInstance();

  void init(qubo::Logger* logger, int environment, const char* proxyUser, const char* proxyPassword);
  void setProxyCredentials(const char* user, const char* password);
  int buildClientAppDescriptor(const char** descriptorId, const char* name, const char* version,
                               const char* prefix);
  int createEvent(char** eventGuid, const char* code, const char* subCode, const char* userGuid,
                  const char* actionCode, const char* userTID, const char* blob);
  int addProperty(const char* eventGuid, const char* name, const char* value);
  int sendEvent(const char* descriptorId, const char* eventGuid, int mode);
  // Stamps the record's event, wraps it in an eventList and posts it; stores 1 or the failure in the
  // record's post result. -3 null record, -8 unknown descriptor, -6 body not built, else httpPost's.
  int postEvent(ETSData* record);
  // 0 posted; -5 time-out; -9 the proxy wants credentials we do not have; -1 any other failure
  // (HTTP 400-599 included).
  int httpPost(const std::string& body);

 private:
  ETSManager() = default;
  ~ETSManager();
  static void releaseEvents(ObjectMap<const char*, ETSData*>& events);
  // Takes the pending record of `eventGuid` out of the pending map; null when there is none.
  ETSData* takePending(const char* eventGuid);
  void putPending(ETSData* record);
  qubo::Logger* logger() const { return logger_.load(); }

  std::atomic<qubo::Logger*> logger_{nullptr};
  std::mutex configLock_;
  std::string urlPrefix_;                // guarded by configLock_
  std::string restPath_;                 // guarded by configLock_
  std::chrono::seconds timeout_{30};     // guarded by configLock_
  std::string proxyUser_;                // guarded by configLock_
  std::string proxyPassword_;            // guarded by configLock_
  ObjectMap<std::string, std::pair<std::string, std::string>> descriptors_;  // GUID -> (XML, source)
  ObjectMap<const char*, ETSData*> pendingEvents_;
  ObjectMap<const char*, ETSData*> sentEvents_;
};
