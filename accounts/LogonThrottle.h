// CLogonThrottle: slows password guessing at the logon, and at the password reset's
// answer check (the same count with rules of its own).
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <unordered_map>

#include "foundation/Mutex.h"

// Counts failed logons per registered name and per client address. A name or an
// address with five failures within 15 minutes is paused: until 30 s after its last
// failure every logon that names it is refused without checking the password. After
// the pause one more try is checked; a failure starts the next pause, so a guesser
// gets one try in 30 s instead of dozens a second. Checks still running count too: a
// burst of tries sent at once gets no more checks than the pause would let through.
//
// The numbers are the logon's; the reset's answer check uses five failures in 15
// minutes and a pause of 15 minutes (kResetRules).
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
  // kFailures failures within window seconds pause for pause seconds after the last.
  struct Rules {
    time_t window;
    time_t pause;
  };
  static constexpr Rules kLogonRules{kWindowSeconds, kPauseSeconds};
  static constexpr Rules kResetRules{900, 900};
  // What a failure did: it started the pause of the name, of the address, or both.
  enum Started { kNothing = 0, kName = 1, kAddress = 2 };

  // clock gives the time in seconds since 1970 (the system clock when empty).
  explicit CLogonThrottle(size_t capacity = 8192, Clock clock = {}, Rules rules = kLogonRules);
  CLogonThrottle(const CLogonThrottle&) = delete;
  CLogonThrottle& operator=(const CLogonThrottle&) = delete;

  // True when name or address is paused: the logon is to be refused unchecked.
  bool Refuses(const std::string& name, const std::string& address);
  // How a check that is about to run may go: kPaused while name or address is paused
  // (refuse it unchecked); kBusy while the checks of either that are still running
  // would reach the pause, should they all fail (answer busy: nothing is learnt); else
  // kCheck, and the check counts as running until End.
  enum class Start { kCheck, kPaused, kBusy };
  Start Begin(const std::string& name, const std::string& address);
  // The check that Begin let run has ended. Counted (an outage, or a check that could
  // not run, is not), it is recorded as a success or a failure; returns the pauses a
  // failure started, as RecordFailure.
  int End(const std::string& name, const std::string& address, bool counted, bool passed);
  // A checked logon of name from address failed. Returns the pauses this failure
  // started (a bit set of Started), so each is reported once.
  int RecordFailure(const std::string& name, const std::string& address);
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
    int running = 0;  // checks let run by Begin that have not ended
  };
  bool Paused(const std::string& key, time_t now) const REQUIRES(mutex_);
  bool Busy(const std::string& key, time_t now) const REQUIRES(mutex_);
  Failures& EntryFor(const std::string& key, time_t now) REQUIRES(mutex_);
  void Count(const std::string& key, time_t now) REQUIRES(mutex_);
  void Forget(const std::string& key) REQUIRES(mutex_);
  void Ended(const std::string& key) REQUIRES(mutex_);
  void DropStale(time_t now) REQUIRES(mutex_);

  const size_t capacity_;
  const Clock clock_;
  const Rules rules_;
  mutable CMutex mutex_;
  std::unordered_map<std::string, Failures> entries_ GUARDED_BY(mutex_);
  time_t lastSweep_ GUARDED_BY(mutex_) = 0;
};

// A password check of name from address through throttle (the cycle's is LogonThrottle(),
// chat/Cycle.h): false at once while either is paused or busy, else check() counted as a
// success or a failure. Without a throttle it is check().
bool ThrottledPasswordCheck(CLogonThrottle* throttle, const std::string& name,
                            const std::string& address, const std::function<bool()>& check);
// The two halves of ThrottledPasswordCheck, for a check that runs elsewhere, through
// throttle (none: every check runs and nothing is counted): Begin and End of
// CLogonThrottle. Every kCheck is ended once.
CLogonThrottle::Start BeginPasswordCheck(CLogonThrottle* throttle, const std::string& name,
                                         const std::string& address);
int EndPasswordCheck(CLogonThrottle* throttle, const std::string& name, const std::string& address,
                     bool counted, bool passed);
