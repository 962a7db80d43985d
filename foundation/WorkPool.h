// CWorkPool: a small fixed set of threads that run jobs from a bounded queue.
//
// Slow work that must not occupy an HTTP worker (password hashing, account store calls)
// runs here; the connection that needs the result waits as a state of its own. A full
// queue refuses the job at once, so a flood is answered "busy" instead of queueing
// without end.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/Mutex.h"

class CWorkPool {
 public:
  using Job = std::function<void()>;

  // Starts threads threads (at least 1) with room for queueLimit waiting jobs (at
  // least 1).
  CWorkPool(int threads, size_t queueLimit);
  // Stop().
  ~CWorkPool();
  CWorkPool(const CWorkPool&) = delete;
  CWorkPool& operator=(const CWorkPool&) = delete;

  // Queues job. False, without running it, when the queue is full or the pool stopped.
  // Safe from any thread. A job must catch its own exceptions.
  bool Submit(Job job);
  // Refuses new jobs, drops the queued ones, lets running jobs end and joins the
  // threads. Safe to call more than once; not from a job.
  void Stop();
  // Jobs queued and not yet started.
  size_t Queued();

 private:
  void Run();

  const size_t queueLimit_;
  std::vector<std::thread> threads_;  // constant after construction, joined by Stop
  CMutex mutex_;
  CCondVar ready_;  // a job was queued, or the pool stopped
  std::deque<Job> queue_ GUARDED_BY(mutex_);
  bool stopped_ GUARDED_BY(mutex_) = false;
};
