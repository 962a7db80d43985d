// CSessionCount: the running count of the users in every user list (the logon list and
// the rooms' lists, users of every node), and of the guests by address, so the logon's
// session bounds are a lookup instead of a walk over all users.
#pragma once

#include <string>
#include <unordered_map>

#include "foundation/Mutex.h"

class CUserSession;

// Kept in step by CPasswordList: every record linked into a list is counted in, every
// record unlinked is counted out, inside the list's lock. A record counts as a guest by
// its name at the moment it is linked (a name holding "GUEST"); the record remembers
// that, so a rename while it is in a list cannot unbalance the count.
// Safe from any thread: takes its own mutex, which is taken last (after any list lock).
class CSessionCount {
 public:
  void Linked(CUserSession& user);
  void Unlinked(const CUserSession& user);
  int Total() const;
  // The guests linked from address.
  int GuestsFrom(const std::string& address) const;

 private:
  mutable CMutex mutex_;  // a leaf
  int total_ GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, int> guests_ GUARDED_BY(mutex_);  // no zero entries
};

// The one count of the process.
CSessionCount& SessionCount();
