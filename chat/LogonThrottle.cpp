#include "chat/LogonThrottle.h"

#include <algorithm>
#include <utility>

#include "chat/Cycle.h"

namespace {
// Names and addresses share one table; the prefix keeps them apart.
std::string NameKey(const std::string& name) { return "n " + name; }
std::string AddressKey(const std::string& address) { return "a " + address; }
}  // namespace

CLogonThrottle::CLogonThrottle(size_t capacity, Clock clock)
    : capacity_(std::max<size_t>(capacity, 2)),
      clock_(clock ? std::move(clock) : Clock([] { return time(nullptr); })) {}

bool CLogonThrottle::Paused(const std::string& key, time_t now) const {
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.count < kFailures) return false;
  const Failures& f = it->second;
  time_t oldest = f.times[f.next];  // the ring is full: the next slot holds the oldest
  return oldest > now - kWindowSeconds && now < f.last + kPauseSeconds;
}

bool CLogonThrottle::Refuses(const std::string& name, const std::string& address) {
  time_t now = clock_();
  std::lock_guard<std::mutex> guard(mutex_);
  return Paused(NameKey(name), now) || Paused(AddressKey(address), now);
}

void CLogonThrottle::DropStale(time_t now) {
  for (auto it = entries_.begin(); it != entries_.end();)
    it = it->second.last <= now - kWindowSeconds ? entries_.erase(it) : std::next(it);
  lastSweep_ = now;
}

void CLogonThrottle::Count(const std::string& key, time_t now) {
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) DropStale(now);
    if (entries_.size() >= capacity_) {
      // The entry with the fewest failures goes first (the oldest of those), so a
      // flood of single failures cannot push out a name or address that is paused.
      auto victim = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
        return std::make_pair(a.second.count, a.second.last) <
               std::make_pair(b.second.count, b.second.last);
      });
      entries_.erase(victim);
    }
    it = entries_.emplace(key, Failures{}).first;
  }
  Failures& f = it->second;
  f.times[f.next] = now;
  f.next = (f.next + 1) % kFailures;
  f.count = std::min(f.count + 1, kFailures);
  f.last = now;
}

void CLogonThrottle::RecordFailure(const std::string& name, const std::string& address) {
  time_t now = clock_();
  std::lock_guard<std::mutex> guard(mutex_);
  if (now > lastSweep_ + kWindowSeconds) DropStale(now);
  Count(NameKey(name), now);
  Count(AddressKey(address), now);
}

void CLogonThrottle::RecordSuccess(const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  entries_.erase(NameKey(name));
}

size_t CLogonThrottle::Size() {
  std::lock_guard<std::mutex> guard(mutex_);
  return entries_.size();
}

bool PasswordCheckPaused(const std::string& name, const std::string& address) {
  CLogonThrottle* throttle = LogonThrottle();
  return throttle != nullptr && throttle->Refuses(name, address);
}

void CountPasswordCheck(const std::string& name, const std::string& address, bool passed) {
  CLogonThrottle* throttle = LogonThrottle();
  if (throttle == nullptr) return;
  if (passed)
    throttle->RecordSuccess(name);
  else
    throttle->RecordFailure(name, address);
}

bool ThrottledPasswordCheck(const std::string& name, const std::string& address,
                            const std::function<bool()>& check) {
  if (PasswordCheckPaused(name, address)) return false;
  bool passed = check();
  CountPasswordCheck(name, address, passed);
  return passed;
}
