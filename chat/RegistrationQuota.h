// CRegistrationQuota: how many accounts one client address may make in an hour.
#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "foundation/Mutex.h"

// Counts the registrations of each client address over the last hour: the accounts it
// made, and those still being made (so a burst sent at once gets no more than the
// bound). A registration that made no account (a name taken, a store that failed)
// counts for nothing once it has ended.
//
// Memory is bounded: at most capacity addresses are held, each with the times of at
// most perHour accounts. Addresses with nothing in the last hour are dropped; a full
// table drops the address with the fewest accounts (the oldest of them), one with a
// registration running only when every entry has one. Safe from any thread (one
// internal mutex, a leaf lock).
class CRegistrationQuota {
 public:
  using Clock = std::function<time_t()>;
  static constexpr time_t kWindowSeconds = 3600;

  // perHour <= 0: no bound, nothing is held. clock gives the time in seconds since 1970
  // (the system clock when empty).
  explicit CRegistrationQuota(int perHour, size_t capacity = 8192, Clock clock = {});
  CRegistrationQuota(const CRegistrationQuota&) = delete;
  CRegistrationQuota& operator=(const CRegistrationQuota&) = delete;

  // True when address may start one more registration: its accounts of the last hour
  // and its running registrations are fewer than perHour. The registration then runs
  // until End, which must follow once.
  bool Begin(const std::string& address);
  // The registration that Begin let run has ended; made: it made an account, which
  // counts for an hour from now.
  void End(const std::string& address, bool made);
  int PerHour() const { return perHour_; }
  // Addresses held now.
  size_t Size();

 private:
  struct Entry {
    std::deque<time_t> made;  // times of the accounts of the last hour, oldest first
    int running = 0;          // registrations between Begin and End
  };
  void DropStale(time_t now) REQUIRES(mutex_);
  Entry* EntryFor(const std::string& address, time_t now) REQUIRES(mutex_);

  // Constant after construction.
  const int perHour_;
  const size_t capacity_;
  const Clock clock_;
  CMutex mutex_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
  time_t lastSweep_ GUARDED_BY(mutex_) = 0;
};

// A registration of the cycle's quota (RegistrationQuota(), chat/Cycle.h) from one
// address, ended by its destructor: as made when Made() was called. Without a quota
// every registration may start.
class CRegistrationSlot {
 public:
  // Begins a registration of address; Held() tells whether it may go on.
  explicit CRegistrationSlot(std::string address);
  ~CRegistrationSlot();
  CRegistrationSlot(const CRegistrationSlot&) = delete;
  CRegistrationSlot& operator=(const CRegistrationSlot&) = delete;
  bool Held() const { return held_; }
  // The account was made. Call at most from one thread; the destructor reads it.
  void Made() { made_ = true; }

 private:
  CRegistrationQuota* const quota_;  // the cycle's, which outlives every registration
  const std::string address_;
  bool held_ = false;
  bool made_ = false;
};
