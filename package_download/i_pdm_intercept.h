#pragma once

#include <cstdint>

namespace tavix::PackageDownloadManager {

// The client's receiver of an operation's notifications (PDMMessageType). Called on the operation's
// manager thread while the operation's lock is held; the callback may call the same PDMInstance's
// operations again on that thread (the lock is recursive), except PDMInstance::destroy, which is
// refused there. `data` points into the operation and changes as it goes on: copy what you keep
// before returning. The result is ignored.
class IPdmIntercept {
 public:
  virtual ~IPdmIntercept() = default;
  virtual int32_t notify(int32_t* messageType, void* data, uint32_t size) = 0;
};

}  // namespace tavix::PackageDownloadManager
