// CLineFanOut: the lines of other nodes delivered here by several threads at once. A
// line that reaches thousands of streams costs milliseconds to hand out; one thread
// applying every line of the cluster fell behind at a few hundred lines a second while
// the posting node spread the same work over its request threads. Each thread takes
// every line in arrival order and serves its share of the receivers
// (CDeliveryShare), so every stream still gets the lines in the order they came.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    std::mutex mutex;
    std::condition_variable wake;                          // a message came, or the end
    std::condition_variable room;                          // the queue shrank or emptied
    std::deque<std::shared_ptr<const std::string>> queue;  // guarded by mutex
    bool busy = false;                                     // guarded by mutex
    bool stop = false;                                     // guarded by mutex
    std::thread thread;
  };
  void Run(Lane& lane, int index);

  const std::function<void(const std::string&)> apply_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};
