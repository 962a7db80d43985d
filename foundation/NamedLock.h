// Named recursive locks with bounded waits. Their order, and that of every other lock:
// foundation/LockOrder.h.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/LockOrder.h"
#include "foundation/ThreadAnnotations.h"

// A recursive mutex that carries its family, its name and its wait bound. The bound is
// base + (kernel thread id mod modulus) * 1000 ms. Safe from any thread.
class CAPABILITY("mutex") CNamedLock {
 public:
  CNamedLock(LockFamily family, std::string name, int baseMs, int modulus);
  CNamedLock(const CNamedLock&) = delete;
  CNamedLock& operator=(const CNamedLock&) = delete;

  const std::string& Name() const { return name_; }
  LockFamily Family() const { return family_; }

  // Waits at most the bound. On timeout prints "Lock wait timed out: <name>\n", counts
  // the timeout for the family (metrics::Counters::lockTimeouts) and returns false; the
  // caller then gives up its operation.
  bool Acquire() TRY_ACQUIRE(true);
  void Release() RELEASE();

  // Wait bound in milliseconds for the calling thread.
  int BoundMs() const;

  // True while the calling thread holds the lock (for checks of the lock order).
  bool HeldByThisThread() const { return owner_.load() == std::this_thread::get_id(); }

 private:
  const LockFamily family_;
  const std::string name_;
  const int baseMs_;
  const int modulus_;
  std::recursive_timed_mutex mutex_;
  // The holder and its number of takes; depth_ is touched only by the holder.
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

// RAII holder. Test it before touching the guarded data:
//   CLockGuard guard(lock); if (!guard) return 0;
// For the thread-safety analysis the lock counts as held from the guard on: the path
// that finds it not held returns at once.
class SCOPED_CAPABILITY CLockGuard {
 public:
  explicit CLockGuard(CNamedLock& lock) ACQUIRE(lock) : lock_(lock), held_(lock.Acquire()) {}
  ~CLockGuard() RELEASE() {
    if (held_) lock_.Release();
  }
  CLockGuard(const CLockGuard&) = delete;
  CLockGuard& operator=(const CLockGuard&) = delete;
  explicit operator bool() const { return held_; }

 private:
  CNamedLock& lock_;
  const bool held_;
};

// The eight process-wide named locks; each is the family of the same name.
enum class LockId { SnCounter, MsgList, JavaList, KickBan, MemoryM, Logon, ManagerLog, ChatLogon };

// The process-wide lock of that id. The locks exist for the whole life of the process.
CNamedLock& NamedLock(LockId id);

// Wait bound bases shared by the per-object locks.
constexpr int kObjectLockBaseMs = 20000;   // user lists, manager list, push connections
constexpr int kRegistryLockBaseMs = 10000;  // the room registry
