// CStreamGrace: users whose browser is gone. When every message stream of a session has
// closed and none has been opened again within [network] stream_grace seconds, the user
// leaves his room with the usual leave line. 0 (the default) leaves it to the session
// timeout.
#pragma once

#include <ctime>
#include <string>
#include <unordered_map>

#include "foundation/Mutex.h"

class CPushList;

class CStreamGrace {
 public:
  // [network] stream_grace in seconds; 0 when missing or not positive.
  static int GraceSeconds();

  // A stream of session key closed at when. Safe from any thread.
  void Closed(const std::string& key, time_t when);
  // Every session whose last stream closed more than grace seconds before now and that
  // no stream in pushes serves again leaves its room. Call with no list lock held (the
  // leave lines are delivered here). Safe from any thread.
  void Sweep(time_t now, int grace, const CPushList& pushes);
  // Sessions waiting out their grace (tests).
  size_t Waiting();

 private:
  CMutex mutex_;
  std::unordered_map<std::string, time_t> closed_ GUARDED_BY(mutex_);
};

// The grace list of the running server's streams.
extern CStreamGrace g_StreamGrace;
