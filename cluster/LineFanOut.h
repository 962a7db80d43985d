// CLineFanOut: the lines of other nodes delivered here by several threads at once. A
// line that reaches thousands of streams costs milliseconds to hand out; one thread
// applying every line of the cluster fell behind at a few hundred lines a second while
// the posting node spread the same work over its request threads. Each thread takes
// every line in arrival order and serves its share of the receivers
// (CDeliveryShare), so every stream still gets the lines in the order they came.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Mutex.h"

class CLineFanOut {
 public:
  // apply hands one message (a cluster message whole, envelope and all) to the local
  // delivery; it runs on the fan-out's threads, one share each.
  CLineFanOut(int threads, std::function<void(const std::string& message)> apply);
  // Ends the threads after the lines already posted.
  ~CLineFanOut();
  CLineFanOut(const CLineFanOut&) = delete;
  CLineFanOut& operator=(const CLineFanOut&) = delete;

  // Queues message for every thread; waits while a thread holds kQueueLimit messages
  // (the cluster connection then buffers, within its own limits). Call from one thread.
  void Post(std::string message);
  // Waits until every message posted so far has been applied by every thread.
  void Drain();

  static constexpr size_t kQueueLimit = 1000;

 private:
  struct Lane {
    CMutex mutex;
    CCondVar wake;  // a message came, or the end
    CCondVar room;  // the queue shrank or emptied
    std::deque<std::shared_ptr<const std::string>> queue GUARDED_BY(mutex);
    bool busy GUARDED_BY(mutex) = false;
    bool stop GUARDED_BY(mutex) = false;
    std::thread thread;
  };
  void Run(Lane& lane, int index);

  const std::function<void(const std::string&)> apply_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};
