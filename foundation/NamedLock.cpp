#include "foundation/NamedLock.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "foundation/Metrics.h"

CNamedLock::CNamedLock(LockFamily family, std::string name, int baseMs, int modulus)
    : family_(family),
      name_(std::move(name)),
      baseMs_(baseMs),
      modulus_(modulus > 0 ? modulus : 1) {}

int CNamedLock::BoundMs() const {
  // Asked of the kernel once per thread: a contended take is common on busy streams.
  thread_local const long tid = static_cast<long>(syscall(SYS_gettid));
  return baseMs_ + static_cast<int>(tid % modulus_) * 1000;
}

// try_lock_until on the system clock becomes pthread_mutex_timedlock, which
// ThreadSanitizer understands; try_lock_for would use pthread_mutex_clocklock, which
// this toolchain's ThreadSanitizer does not see, and every lock would look absent.
bool CNamedLock::Acquire() {
  // Free (or already ours): taken without working out the bound, which asks the kernel
  // for the thread id.
  if (mutex_.try_lock()) {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    return true;
  }
  auto until = std::chrono::system_clock::now() + std::chrono::milliseconds(BoundMs());
  if (mutex_.try_lock_until(until)) {
    if (depth_++ == 0) owner_.store(std::this_thread::get_id());
    return true;
  }
  metrics::Add(metrics::Get().lockTimeouts[static_cast<int>(family_)]);
  std::fprintf(stdout, "Lock wait timed out: %s\n", name_.c_str());
  std::fflush(stdout);
  return false;
}

void CNamedLock::Release() {
  if (--depth_ == 0) owner_.store(std::thread::id());
  mutex_.unlock();
}

CNamedLock& NamedLock(LockId id) {
  static CNamedLock locks[] = {
      {LockFamily::kSnCounter, "SnCounter", 20000, 10},
      {LockFamily::kMsgList, "MsgList", 20000, 10},
      {LockFamily::kJavaList, "JavaList", 20000, 10},
      {LockFamily::kKickBan, "KickBan", 20000, 10},
      {LockFamily::kMemoryM, "MemoryM", 200000, 10},
      {LockFamily::kLogon, "Logon", 20000, 10},
      {LockFamily::kManagerLog, "ManagerLog", 18000, 5},
      {LockFamily::kChatLogon, "ChatLogon", 18000, 5},
  };
  return locks[static_cast<int>(id)];
}
