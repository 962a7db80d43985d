// The retire step: what happens to a user that a list removes. Its leave line (with the
// chat-log line), its ET record and its count-out run only once the thread holds no
// registry or user-list lock: the leave line walks the push list and looks users up in
// the room's list, and a delivery made under those locks would hold every other thread's
// lookups, or wait for them in the wrong order. A user record's destructor only frees
// memory.
#pragma once

#include <list>

#include "chat/UserSession.h"
#include "foundation/NamedLock.h"

// Hands removed users to the retire step: it runs them at once when this thread holds no
// registry or user-list lock (taken through CListLockGuard), else when it releases the
// last one. Each user is retired once, however often it is handed over. Safe from any
// thread.
void Retire(std::list<UserRef> users);
void Retire(const UserRef& user);

// Told of every retired record of this node's users (a session that may have ended: a
// move between rooms retires the old record too), after its leave line; no list lock
// is held. The hook must not wait for a list lock. Set while no other thread runs.
using RetiredHook = void (*)(const CUserSession& user);
void SetRetiredHook(RetiredHook hook);

// A guard for the registry lock and the user-list locks. While one is held on a thread,
// that thread's retirements wait; releasing the last one runs them, after the lock is
// free. Test it before touching the guarded data, as CLockGuard.
class SCOPED_CAPABILITY CListLockGuard {
 public:
  explicit CListLockGuard(CNamedLock& lock) ACQUIRE(lock);
  ~CListLockGuard() RELEASE();
  CListLockGuard(const CListLockGuard&) = delete;
  CListLockGuard& operator=(const CListLockGuard&) = delete;
  explicit operator bool() const { return held_; }

 private:
  CNamedLock& lock_;
  const bool held_;
};
