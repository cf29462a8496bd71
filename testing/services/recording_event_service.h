#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testing/services/service_process.h"
#include "testing/services/test_certificate_authority.h"
#include "testing/temp_dir.h"

namespace zov::testing {

// One POST as the recording event service checked and recorded it.
struct RecordedEvent {
  std::string path;
  std::string query;
  std::string mode;
  int status = 0;                          // the status answered; 0 when none was
  std::vector<std::string> problems;       // what the service found wrong; empty for a good post
  std::map<std::string, std::string> headers;  // lower-case names; no authorisation header
  std::vector<std::string> elements;       // children of HostedServicesEvent, in order
  std::map<std::string, std::string> fields;   // eventGuid, eventDts, eventCode, ... as sent
  std::vector<std::pair<std::string, std::string>> params;  // eventParam name and text, in order

  std::string field(const std::string& name) const;
  // The value of the first parameter named `name`; empty when there is none.
  std::string param(const std::string& name) const;
};

// The recording event service (testing/services/recording_event_service.py, Python standard library):
// HTTPS on 127.0.0.1 with an ephemeral port and a server certificate of a test CA made here. It checks
// every POST (path, headers, the event XML) and records it before answering as the mode says:
// 200, 400, 404, 500, slow (answers 200 after a delay) or hang (accepts and never answers); stop()
// makes it refuse connections. The constructor returns once the port listens; the destructor stops it
// by pid. One thread owns it; events() and waitForEvents() may be called from any thread.
class RecordingEventService {
 public:
  explicit RecordingEventService(std::chrono::seconds lifetime = kDefaultServiceLifetime);
  RecordingEventService(const RecordingEventService&) = delete;
  RecordingEventService& operator=(const RecordingEventService&) = delete;
  ~RecordingEventService();

  int port() const { return port_; }
  // "127.0.0.1:PORT": the value of an event-host setting.
  std::string host() const;
  // The root to trust (the `caFile` setting).
  const std::string& caFile() const { return ca_.rootCertificatePath(); }

  void answerWith(int status);                    // 200, 400, 404 or 500
  void answerSlowly(std::chrono::milliseconds delay);  // 200 after `delay`
  void neverAnswer();
  // Stops the server: connections are refused from then on.
  void stop();

  std::vector<RecordedEvent> events() const;
  // Waits until at least `count` posts are recorded or `timeout` passes; the events recorded.
  std::vector<RecordedEvent> waitForEvents(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void setMode(const std::string& mode);

  TempDir dir_{"zov-event-service"};
  TestCertificateAuthority ca_{"/O=ZOV Test/CN=ZOV Event Service Root"};
  std::string log_;
  std::string modeFile_;
  int port_ = 0;
  std::unique_ptr<ServiceProcess> process_;
};

}  // namespace zov::testing
