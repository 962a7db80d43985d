// CRunStop: the end of one run of the server's threads.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "foundation/StopEvent.h"

// Ends the threads of one run: set when the process stops, or when the run is given up
// because a thread could not be started. Its waits wake at once on either.
class CRunStop {
 public:
  CRunStop() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~CRunStop() {
    if (fd_ >= 0) close(fd_);
  }
  CRunStop(const CRunStop&) = delete;
  CRunStop& operator=(const CRunStop&) = delete;

  // Safe from any thread.
  void Set() {
    set_.store(true);
    if (fd_ < 0) return;
    // Should the write fail, the flag alone still ends every loop within its wait.
    uint64_t one = 1;
    ssize_t written = write(fd_, &one, sizeof one);
    (void)written;
  }
  bool IsSet() const { return set_.load() || IsStopSet(); }
  // Waits up to ms milliseconds; true when set.
  bool Wait(int ms) const {
    if (IsSet()) return true;
    pollfd fds[2] = {{StopEventFd(), POLLIN, 0}, {fd_, POLLIN, 0}};
    poll(fds, 2, ms);
    return IsSet();
  }
  // Readable once set (-1 when no eventfd could be made; the waits then use the flag).
  int Fd() const { return fd_; }

 private:
  const int fd_;
  std::atomic<bool> set_{false};
};
