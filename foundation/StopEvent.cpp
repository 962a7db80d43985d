/*
 * Pairs an atomic flag, which decides every answer, with an eventfd that wakes pollers and, never
 * being read, stays readable.
 */
#include "foundation/StopEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace {
std::atomic<bool> g_stopped{false};

int EventFd() {
  static int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}
}  // namespace

int StopEventFd() { return EventFd(); }

void SignalStop() {
  // Set before the write, so a waiter woken by it finds the flag true.
  g_stopped.store(true);
  uint64_t one = 1;
  ssize_t ignored = write(EventFd(), &one, sizeof one);
  (void)ignored;
}

bool IsStopSet() { return g_stopped.load(); }

bool WaitForStop(int ms) {
  if (g_stopped.load()) return true;
  pollfd p{EventFd(), POLLIN, 0};
  poll(&p, 1, ms);
  return g_stopped.load();
}
