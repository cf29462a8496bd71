#pragma once

#include <cstdint>

// Observer of one engine download. The engine calls onEvent on its own threads (downloader, serializer,
// monitor) and on the client's thread (events 1 and 6), never while it holds one of its locks, so
// observers of different threads may run at the same time and may take their own locks. The payload is
// valid during the call only. See dle_types.h for the event types, payloads and answers.
class IDleIntercept {
 public:
  virtual ~IDleIntercept() = default;
  virtual int32_t onEvent(int32_t eventType, const void* data, int32_t length) = 0;
};
