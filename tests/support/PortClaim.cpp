#include "support/PortClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "foundation/Sockets.h"

namespace {
// Below 32768, where Linux begins its default range for outgoing connections.
constexpr int kFirstPort = 20000;
constexpr int kPortCount = 12000;
constexpr const char* kLockDir = "/tmp/zentak-test-ports";

bool CanListenOn(int port) {
  sock_t probe = OpenListener(std::to_string(port).c_str(), 1, "127.0.0.1");
  if (probe < 0) return false;
  CloseSocket(probe);
  return true;
}

// Takes the lock file of a port; its descriptor stays open (and the lock held) until the
// process ends, when the kernel lets go of it even after a crash.
bool TakeLock(int port) {
  std::string path = std::string(kLockDir) + "/" + std::to_string(port);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  return true;
}
}  // namespace

int ClaimLoopbackPort() {
  static std::mutex lock;
  static int next = -1;
  std::lock_guard<std::mutex> guard(lock);
  if (next < 0) {
    mkdir(kLockDir, 01777);
    chmod(kLockDir, 01777);
    // Processes begin far apart, so they seldom walk over each other's claims.
    next = static_cast<int>((static_cast<unsigned>(getpid()) * 2654435761u) % kPortCount);
  }
  for (int tried = 0; tried < kPortCount; ++tried) {
    int port = kFirstPort + next;
    next = (next + 1) % kPortCount;
    if (TakeLock(port) && CanListenOn(port)) return port;
  }
  throw std::runtime_error("no loopback port left to claim");
}
