/*
 * Sent and to-be-sent flags of an event record, each read and written under the record's own lock
 * so the sender and the queue's thread never race on them; the constructor takes ownership of the
 * event and its GUID buffer.
 */
#include "analytics/ets_data.h"

#include <mutex>

ETSData::ETSData(std::unique_ptr<RAVIrozovara::HostedServicesEvent> event, std::unique_ptr<char[]> guidBuffer)
    : event_(std::move(event)), guidBuffer_(std::move(guidBuffer)) {}

ETSData::~ETSData() = default;

void ETSData::setSent(bool sent) {
  std::lock_guard<LockableObject> guard(*this);
  sent_ = sent;
}

bool ETSData::isSent() {
  std::lock_guard<LockableObject> guard(*this);
  return sent_;
}

void ETSData::setToBeSent(bool toBeSent) {
  std::lock_guard<LockableObject> guard(*this);
  toBeSent_ = toBeSent;
}

bool ETSData::isToBeSent() {
  std::lock_guard<LockableObject> guard(*this);
  return toBeSent_;
}
