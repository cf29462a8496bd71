#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class ETSData;
namespace qubo {
class Logger;
}

// The send queue of the event client: a FIFO of records and one thread that posts them one at a time
// through ETSManager::postEvent, in order, without retrying. Producers never wait for the network.
//
// Every record that enqueue accepted is posted (or discarded by its to-be-sent flag) before
// destroyInstance returns: the thread decides to end only when it sees the queue empty after the stop
// request, and from that moment, under the same lock, enqueue refuses. destroyInstance joins the
// thread; with a service that never answers that takes one post time-out per queued record.
// The records stay owned by the event client. All operations are safe from any thread; a new
// instance may be made after destroyInstance.
class AsyncEventQueue {
 public:
  static constexpr int kStateStopping = 3;
  static constexpr int kStateRunning = 4;
  static constexpr int kStateFinished = 5;

  static AsyncEventQueue* getInstance();
  // Posts what is still queued, ends the thread and frees the instance; true (also without one).
  static bool destroyInstance();

  bool setLogger(qubo::Logger* logger);
  // True when queued; false when no thread takes records any more.
  bool enqueue(ETSData* record);
  int state() const { return state_.load(); }

 private:
  AsyncEventQueue();
  ~AsyncEventQueue();
  void threadProc();

  std::atomic<int> state_{kStateRunning};
  std::atomic<qubo::Logger*> logger_{nullptr};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ETSData*> queue_;  // guarded by mutex_
  bool stopRequested_ = false;  // guarded by mutex_
  bool accepting_ = false;      // guarded by mutex_: the thread runs and has not decided to end
  std::thread thread_;
};
