// CLogonThrottle: slows password guessing at the logon.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

// Counts failed logons per registered name and per client address. A name or an
// address with five failures within 15 minutes is paused: until 30 s after its last
// failure every logon that names it is refused without checking the password. After
// the pause one more try is checked; a failure starts the next pause, so a guesser
// gets one try in 30 s instead of dozens a second.
//
// Memory is bounded: at most capacity names and addresses are held; entries whose last
// failure is more than 15 minutes old are dropped, and a full table drops the entry
// with the fewest failures (the oldest of them), so paused entries stay. All operations are safe
// from any thread (one internal mutex, a leaf lock).
class CLogonThrottle {
 public:
  using Clock = std::function<time_t()>;
  static constexpr int kFailures = 5;
  static constexpr time_t kWindowSeconds = 900;
  static constexpr time_t kPauseSeconds = 30;

  // clock gives the time in seconds since 1970 (the system clock when empty).
  explicit CLogonThrottle(size_t capacity = 8192, Clock clock = {});
  CLogonThrottle(const CLogonThrottle&) = delete;
  CLogonThrottle& operator=(const CLogonThrottle&) = delete;

  // True when name or address is paused: the logon is to be refused unchecked.
  bool Refuses(const std::string& name, const std::string& address);
  // A checked logon of name from address failed.
  void RecordFailure(const std::string& name, const std::string& address);
  // A checked logon of name succeeded: the name's failures are forgotten (the
  // address keeps its own, so one good account does not clear a guesser's count).
  void RecordSuccess(const std::string& name);
  // Names and addresses held now.
  size_t Size();

 private:
  struct Failures {
    std::array<time_t, kFailures> times{};  // the last failures, a ring
    int count = 0;                          // failures stored, at most kFailures
    int next = 0;                           // ring slot of the next failure
    time_t last = 0;
  };
  // REQUIRES: mutex_ held.
  bool Paused(const std::string& key, time_t now) const;
  void Count(const std::string& key, time_t now);
  void DropStale(time_t now);

  const size_t capacity_;
  const Clock clock_;
  std::mutex mutex_;
  std::unordered_map<std::string, Failures> entries_;  // guarded by mutex_
  time_t lastSweep_ = 0;                               // guarded by mutex_
};

// A password check of name from address through the cycle's throttle (LogonThrottle(),
// chat/Cycle.h): false at once while
// either is paused, else check() counted as a success or a failure. Without a throttle
// it is check(). Used by every page that tells a right password from a wrong one.
bool ThrottledPasswordCheck(const std::string& name, const std::string& address,
                            const std::function<bool()>& check);
// The two halves of ThrottledPasswordCheck, for a check that runs elsewhere: true while
// name or address is paused (the check is then not made); and the check's outcome.
bool PasswordCheckPaused(const std::string& name, const std::string& address);
void CountPasswordCheck(const std::string& name, const std::string& address, bool passed);
