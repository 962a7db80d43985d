// CSessionEndWatch: a session that ends (logout, kick, ban, expiry, a newer logon of its
// name, a manager of another node) ends its message streams too. The retire step tells
// the watch of every removed record of this node that has a stream; a moment later,
// when no user of this node holds that key any more (a move between rooms makes a new
// record first), each stream gets the script that shows the session's page in the top
// window (kicked, banned or relogon) and closes once that is sent.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "foundation/Mutex.h"

class CPushList;
class CUserSession;

class CSessionEndWatch {
 public:
  using Clock = std::chrono::steady_clock;
  // How long after the retirement the key is looked up.
  static constexpr std::chrono::milliseconds kSettle{500};
  // How long an ending stream may take to send its last bytes before it is cut.
  static constexpr std::chrono::milliseconds kCutAfter{2000};
  // Keys noted and not yet looked at; past it the oldest waits no longer.
  static constexpr size_t kMostNoted = 65536;

  // A record of user was retired: noted when a stream of pushes serves its key. Safe
  // from any thread; takes the push list's index lock and this watch's, one after the
  // other.
  void Retired(const CUserSession& user, CPushList& pushes, Clock::time_point now);
  // Ends the streams of every noted key whose settle time has passed and that names no
  // user of node nodeId, and cuts those still ending kCutAfter later. Call with no list
  // lock held; one thread.
  void Sweep(CPushList& pushes, const char* nodeId, Clock::time_point now);
  // Keys waiting for their look (tests).
  size_t Waiting();

 private:
  struct Noted {
    std::string key;
    std::string address;
    Clock::time_point due;
  };

  CMutex mutex_;                                 // a leaf (foundation/LockOrder.h)
  std::vector<Noted> noted_ GUARDED_BY(mutex_);  // oldest first
  // Sweep's thread only: the keys whose streams were ended, and when to cut them.
  std::vector<Noted> ending_;
};

// The watch of the running server's streams.
extern CSessionEndWatch g_SessionEndWatch;
