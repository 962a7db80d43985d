// Plain (non-recursive, unbounded) locks that clang's thread-safety analysis sees: a
// field GUARDED_BY(mutex_) of one of these is checked on every access. Use them for
// short leaf sections; the named locks (NamedLock.h) are for the chat's bounded waits.
// Where each lock stands in the lock order: foundation/LockOrder.h.
//
// Taken only through a named guard (CMutexLock, CReaderLock, CWriterLock); a guard that
// must let go for a while (to run a job or to wait) calls its Unlock and Lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "foundation/ThreadAnnotations.h"

class CCondVar;

// An exclusive mutex. Safe from any thread; not recursive.
class CAPABILITY("mutex") CMutex {
 public:
  CMutex() = default;
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CCondVar;
  std::mutex mutex_;
};

// A mutex with an exclusive (writer) and a shared (reader) mode.
class CAPABILITY("mutex") CSharedMutex {
 public:
  CSharedMutex() = default;
  CSharedMutex(const CSharedMutex&) = delete;
  CSharedMutex& operator=(const CSharedMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void LockShared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void UnlockShared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a CMutex for its scope:  CMutexLock guard(mutex_);
class SCOPED_CAPABILITY CMutexLock {
 public:
  explicit CMutexLock(CMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~CMutexLock() RELEASE() {
    if (held_) mutex_.Unlock();
  }
  CMutexLock(const CMutexLock&) = delete;
  CMutexLock& operator=(const CMutexLock&) = delete;

  // Lets the mutex go before the scope ends, and takes it again.
  void Unlock() RELEASE() {
    held_ = false;
    mutex_.Unlock();
  }
  void Lock() ACQUIRE() {
    mutex_.Lock();
    held_ = true;
  }

 private:
  CMutex& mutex_;
  bool held_ = true;
};

// Holds a CSharedMutex in shared mode for its scope.
class SCOPED_CAPABILITY CReaderLock {
 public:
  explicit CReaderLock(CSharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) {
    mutex_.LockShared();
  }
  ~CReaderLock() RELEASE() { mutex_.UnlockShared(); }
  CReaderLock(const CReaderLock&) = delete;
  CReaderLock& operator=(const CReaderLock&) = delete;

 private:
  CSharedMutex& mutex_;
};

// Holds a CSharedMutex in exclusive mode for its scope.
class SCOPED_CAPABILITY CWriterLock {
 public:
  explicit CWriterLock(CSharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~CWriterLock() RELEASE() { mutex_.Unlock(); }
  CWriterLock(const CWriterLock&) = delete;
  CWriterLock& operator=(const CWriterLock&) = delete;

 private:
  CSharedMutex& mutex_;
};

// A condition variable for a CMutex. Every wait REQUIRES the mutex it is given: it is
// let go during the wait and held again on return. Waits may wake spuriously, so
// callers test their condition in a loop:  while (!ready_) wake_.Wait(mutex_);
class CCondVar {
 public:
  CCondVar() = default;
  CCondVar(const CCondVar&) = delete;
  CCondVar& operator=(const CCondVar&) = delete;

  void Wait(CMutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cond_.wait(lock);
    lock.release();
  }
  // False when the time ran out.
  template <class Rep, class Period>
  bool WaitFor(CMutex& mutex, std::chrono::duration<Rep, Period> time) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    bool woken = cond_.wait_for(lock, time) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  template <class Clock, class Duration>
  bool WaitUntil(CMutex& mutex, std::chrono::time_point<Clock, Duration> until) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    bool woken = cond_.wait_until(lock, until) == std::cv_status::no_timeout;
    lock.release();
    return woken;
  }
  // Safe from any thread, with or without the mutex.
  void Signal() { cond_.notify_one(); }
  void SignalAll() { cond_.notify_all(); }

 private:
  std::condition_variable cond_;
};
