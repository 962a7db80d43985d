// CSessionCount: the running count of the users in every user list (the logon list and
// the rooms' lists, users of every node), and of the guests by address, so the logon's
// session bounds are a lookup instead of a walk over all users.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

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
  // A plain leaf mutex (the annotations check only the named locks): it guards both
  // fields below.
  mutable std::mutex mutex_;
  int total_ = 0;                                // guarded by mutex_
  std::unordered_map<std::string, int> guests_;  // guarded by mutex_; no zero entries
};

// The one count of the process.
CSessionCount& SessionCount();
