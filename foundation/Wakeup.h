// CWakeup: wakes one thread out of its readiness wait (an eventfd that its poll watches).
//
// A worker thread watches the wakeup of its own thread; whoever completes work that a
// connection of that worker waits for signals it, so the waiting connection is looked at
// again at once instead of at the next timeout.
#pragma once

#include <atomic>
#include <memory>

class CWakeup {
 public:
  CWakeup();
  ~CWakeup();
  CWakeup(const CWakeup&) = delete;
  CWakeup& operator=(const CWakeup&) = delete;

  // Readable while a signal is pending. -1 when the eventfd could not be made.
  int Fd() const { return fd_; }
  // Safe from any thread, never blocks.
  void Signal();
  // Clears pending signals. Called by the owning thread after its wait.
  void Drain();
  // Waits up to ms for a signal and clears it; true when one came. For threads that
  // have no readiness wait of their own.
  bool Wait(int ms);

 private:
  const int fd_;
};

// The wakeup of the calling thread, made on its first use. Work started on a thread
// takes this, so completion wakes that thread.
std::shared_ptr<CWakeup> ThreadWakeup();

// Completion of work run elsewhere: set once by the side that did the work, which also
// wakes the thread that made the flag. Safe from any thread.
class CDoneFlag {
 public:
  CDoneFlag() : wakeup_(ThreadWakeup()) {}
  void Set() {
    done_.store(true, std::memory_order_release);
    wakeup_->Signal();
  }
  bool IsSet() const { return done_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> done_{false};
  const std::shared_ptr<CWakeup> wakeup_;
};
