#pragma once

#include <atomic>
#include <memory>

#include "analytics/hosted_services_event.h"
#include "analytics/lockable_object.h"

// One event on its way to the event service. The event client owns the record and everything in it;
// whoever has taken the record out of the client's pending map (a sender, or the queue's thread for a
// queued record) is the only one that touches the event until it hands the record on.
class ETSData : public LockableObject {
 public:
  ETSData(std::unique_ptr<RAVIrozovara::HostedServicesEvent> event, std::unique_ptr<char[]> guidBuffer);
  ~ETSData() override;

  void setSent(bool sent);
  bool isSent();
  void setToBeSent(bool toBeSent);
  bool isToBeSent();

  RAVIrozovara::HostedServicesEvent* event() const { return event_.get(); }
  // The GUID buffer handed to the caller of ETS_CreateEvent: the key of the record.
  const char* guidBuffer() const { return guidBuffer_.get(); }

  // The descriptor id it is posted under; set by the sender before the record is posted or queued.
  std::atomic<const char*> descriptorId{nullptr};
  // 0 not posted yet, 1 posted, otherwise the negative result of the last failed post.
  std::atomic<int> postResult{0};

 private:
  bool sent_ = false;     // guarded by the record's own lock
  bool toBeSent_ = true;  // guarded by the record's own lock
  std::unique_ptr<RAVIrozovara::HostedServicesEvent> event_;
  std::unique_ptr<char[]> guidBuffer_;
};
