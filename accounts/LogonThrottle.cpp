/*
 * Decides from recent failures, kept per name and per address in one table, whether a password
 * check may run. Begin marks the check as running under both keys, the caller runs it without the
 * lock, and End takes the marks back and records the result. A failure counts against both keys, a
 * success clears the name's failures. Each kCheck needs one End with the same name and address, or
 * the marks stay and the keys can remain busy.
 */
#include "accounts/LogonThrottle.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace {
// Names and addresses share one table; the prefix keeps them apart.
std::string NameKey(const std::string& name) { return "n " + name; }
std::string AddressKey(const std::string& address) { return "a " + address; }
}  // namespace

// At least two entries, because one logon needs a name and an address: with room for one, adding
// the address would push out the name just marked.
CLogonThrottle::CLogonThrottle(size_t capacity, Clock clock, Rules rules)
    : capacity_(std::max<size_t>(capacity, 2)),
      clock_(clock ? std::move(clock) : Clock([] { return time(nullptr); })),
      rules_(rules) {}

// Example with the logon rules: failures at 0, 100, 200, 300 and 400 s pause the key until 430 s,
// as 0 > 400 - 900. A try at 430 s that fails overwrites the 0, and the pause then lasts until 460
// s.
bool CLogonThrottle::Paused(const std::string& key, time_t now) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.count < kFailures) return false;
  const Failures& f = it->second;
  time_t oldest = f.times[f.next];  // the ring is full: the next slot holds the oldest
  // The pause runs from the last failure, once the last five came within the window.
  return oldest > f.last - rules_.window && now < f.last + rules_.pause;
}

bool CLogonThrottle::Refuses(const std::string& name, const std::string& address) {
  time_t now = clock_();
  CMutexLock guard(mutex_);
  return Paused(NameKey(name), now) || Paused(AddressKey(address), now);
}

void CLogonThrottle::DropStale(time_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // The longer of window and pause is kept, so that no running pause and no failure that still
    // counts is lost. An entry with running checks stays for Ended to find.
    bool stale =
        it->second.running == 0 && it->second.last <= now - std::max(rules_.window, rules_.pause);
    it = stale ? entries_.erase(it) : std::next(it);
  }
  lastSweep_ = now;
}

// The entry of key, made when missing. A full table makes room: the entry with the
// fewest failures goes first (the oldest of those), and one whose checks are running
// only when every entry has some, so a flood of single failures cannot push out a name
// or address that is paused or being checked.
CLogonThrottle::Failures& CLogonThrottle::EntryFor(const std::string& key, time_t now) {
  auto it = entries_.find(key);
  if (it != entries_.end()) return it->second;
  if (entries_.size() >= capacity_) DropStale(now);
  if (entries_.size() >= capacity_) {
    auto victim = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
      // false sorts before true, so an idle entry with five failures goes before one with a
      // running check and none.
      return std::make_tuple(a.second.running > 0, a.second.count, a.second.last) <
             std::make_tuple(b.second.running > 0, b.second.count, b.second.last);
    });
    entries_.erase(victim);
  }
  return entries_.emplace(key, Failures{}).first->second;
}

void CLogonThrottle::Count(const std::string& key, time_t now) {
  Failures& f = EntryFor(key, now);
  f.times[f.next] = now;
  f.next = (f.next + 1) % kFailures;
  f.count = std::min(f.count + 1, kFailures);
  f.last = now;
}

// Three recent failures and two running checks make five, so a further check is busy. With nothing
// running the answer is false even after five failures: this lets the one try after a pause
// through, and a second beside it is 5 + 1 and waits.
bool CLogonThrottle::Busy(const std::string& key, time_t now) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.running == 0) return false;
  const Failures& f = it->second;
  int recent = 0;
  // The filled slots are 0 to count - 1 whether or not the ring has wrapped; their order does not
  // matter for counting.
  for (int i = 0; i < f.count; ++i)
    if (f.times[i] > now - rules_.window) ++recent;
  return recent + f.running >= kFailures;
}

void CLogonThrottle::Forget(const std::string& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  // Running checks will still call Ended, so their number outlives the cleared failures.
  if (it->second.running == 0)
    entries_.erase(it);
  else
    it->second = Failures{.running = it->second.running};
}

void CLogonThrottle::Ended(const std::string& key) {
  auto it = entries_.find(key);
  // The entry may have been evicted from a full table while its check ran.
  if (it == entries_.end() || it->second.running == 0) return;
  --it->second.running;
  // An entry that holds nothing goes at once, so successful logons do not fill the table.
  if (it->second.running == 0 && it->second.count == 0) entries_.erase(it);
}

CLogonThrottle::Start CLogonThrottle::Begin(const std::string& name, const std::string& address) {
  time_t now = clock_();
  CMutexLock guard(mutex_);
  const std::string n = NameKey(name), a = AddressKey(address);
  if (Paused(n, now) || Paused(a, now)) return Start::kPaused;
  // Both keys are tested before either is marked, so a refusal leaves nothing to undo. One lock
  // covers test and marking, so two threads cannot both take the last place.
  if (Busy(n, now) || Busy(a, now)) return Start::kBusy;
  ++EntryFor(n, now).running;
  ++EntryFor(a, now).running;
  return Start::kCheck;
}

int CLogonThrottle::End(const std::string& name, const std::string& address, bool counted,
                        bool passed) {
  {
    // The lock ends with this block, because RecordFailure and RecordSuccess take the mutex
    // themselves.
    CMutexLock guard(mutex_);
    Ended(NameKey(name));
    Ended(AddressKey(address));
  }
  if (!counted) return kNothing;
  if (!passed) return RecordFailure(name, address);
  RecordSuccess(name);
  return kNothing;
}

int CLogonThrottle::RecordFailure(const std::string& name, const std::string& address) {
  time_t now = clock_();
  CMutexLock guard(mutex_);
  if (now > lastSweep_ + rules_.window) DropStale(now);
  int started = kNothing;
  const std::pair<std::string, Started> keys[] = {{NameKey(name), kName},
                                                  {AddressKey(address), kAddress}};
  for (const auto& [key, bit] : keys) {
    // A check begun earlier can fail during a pause: it prolongs the pause but is not reported as
    // a new one.
    bool before = Paused(key, now);
    Count(key, now);
    if (!before && Paused(key, now)) started |= bit;
  }
  return started;
}

void CLogonThrottle::RecordSuccess(const std::string& name) {
  CMutexLock guard(mutex_);
  Forget(NameKey(name));
}

size_t CLogonThrottle::Size() {
  CMutexLock guard(mutex_);
  return entries_.size();
}

CLogonThrottle::Start BeginPasswordCheck(CLogonThrottle* throttle, const std::string& name,
                                         const std::string& address) {
  return throttle != nullptr ? throttle->Begin(name, address) : CLogonThrottle::Start::kCheck;
}

int EndPasswordCheck(CLogonThrottle* throttle, const std::string& name, const std::string& address,
                     bool counted, bool passed) {
  return throttle != nullptr ? throttle->End(name, address, counted, passed)
                             : CLogonThrottle::kNothing;
}

bool ThrottledPasswordCheck(CLogonThrottle* throttle, const std::string& name,
                            const std::string& address, const std::function<bool()>& check) {
  // Paused and busy both look like a wrong password to the caller.
  if (BeginPasswordCheck(throttle, name, address) != CLogonThrottle::Start::kCheck) return false;
  bool passed = check();
  EndPasswordCheck(throttle, name, address, true, passed);
  return passed;
}
