#include "chat/RegistrationQuota.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "chat/Cycle.h"

namespace {
// A full table is swept for stale entries at most this often.
constexpr time_t kSweepSeconds = 60;

void DropOld(std::deque<time_t>& made, time_t now) {
  while (!made.empty() && made.front() <= now - CRegistrationQuota::kWindowSeconds)
    made.pop_front();
}
}  // namespace

CRegistrationQuota::CRegistrationQuota(int perHour, size_t capacity, Clock clock)
    : perHour_(std::max(perHour, 0)),
      capacity_(std::max<size_t>(capacity, 1)),
      clock_(clock ? std::move(clock) : Clock([] { return time(nullptr); })) {}

void CRegistrationQuota::DropStale(time_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    DropOld(it->second.made, now);
    bool stale = it->second.running == 0 && it->second.made.empty();
    it = stale ? entries_.erase(it) : std::next(it);
  }
  lastSweep_ = now;
}

// The entry of address, made when missing. A full table makes room by dropping the
// entry that holds least: no running registration, fewest accounts, oldest last one.
CRegistrationQuota::Entry* CRegistrationQuota::EntryFor(const std::string& address, time_t now) {
  auto it = entries_.find(address);
  if (it != entries_.end()) return &it->second;
  if (entries_.size() >= capacity_ && now >= lastSweep_ + kSweepSeconds) DropStale(now);
  if (entries_.size() >= capacity_) {
    auto weight = [](const Entry& e) {
      return std::make_tuple(e.running > 0, e.made.size(), e.made.empty() ? 0 : e.made.back());
    };
    auto victim = std::min_element(entries_.begin(), entries_.end(), [&](auto& a, auto& b) {
      return weight(a.second) < weight(b.second);
    });
    entries_.erase(victim);
  }
  return &entries_.emplace(address, Entry{}).first->second;
}

bool CRegistrationQuota::Begin(const std::string& address) {
  if (perHour_ == 0) return true;
  time_t now = clock_();
  CMutexLock guard(mutex_);
  Entry* e = EntryFor(address, now);
  DropOld(e->made, now);
  if (static_cast<long long>(e->made.size()) + e->running >= perHour_) return false;
  ++e->running;
  return true;
}

void CRegistrationQuota::End(const std::string& address, bool made) {
  if (perHour_ == 0) return;
  time_t now = clock_();
  CMutexLock guard(mutex_);
  auto it = entries_.find(address);
  // An entry with a running registration is never dropped while another has none; it
  // is missing only when the table was full of running ones, and then nothing counts.
  if (it == entries_.end()) return;
  Entry& e = it->second;
  if (e.running > 0) --e.running;
  if (made) e.made.push_back(now);
  DropOld(e.made, now);
  if (e.running == 0 && e.made.empty()) entries_.erase(it);
}

size_t CRegistrationQuota::Size() {
  CMutexLock guard(mutex_);
  return entries_.size();
}

CRegistrationSlot::CRegistrationSlot(std::string address)
    : quota_(RegistrationQuota()), address_(std::move(address)) {
  held_ = quota_ == nullptr || quota_->Begin(address_);
}

CRegistrationSlot::~CRegistrationSlot() {
  if (held_ && quota_ != nullptr) quota_->End(address_, made_);
}
