/*
 * Looks up the sender's record, then either slides its bitmap up to a new highest number or tests
 * the bit of an older one. Each call stamps the sender's use, even a refused one, and the lowest
 * stamp is evicted when a new sender finds the map full.
 */
#include "cluster/ReplayWindow.h"

bool CReplayWindow::Take(const std::string& sender, uint64_t sequence) {
  auto found = senders_.find(sender);
  if (found == senders_.end()) {
    if (senders_.size() >= kSenders) {
      auto oldest = senders_.begin();
      for (auto it = senders_.begin(); it != senders_.end(); ++it)
        if (it->second.lastUse < oldest->second.lastUse) oldest = it;
      senders_.erase(oldest);
    }
    Sender fresh;
    fresh.highest = sequence;
    fresh.seen.set(0);
    fresh.lastUse = ++uses_;
    senders_.emplace(sender, fresh);
    return true;
  }
  Sender& s = found->second;
  s.lastUse = ++uses_;
  if (sequence > s.highest) {
    // With highest 10, taking 13 shifts by 3: the bit for 10 moves from 0 to 3.
    uint64_t shift = sequence - s.highest;
    if (shift >= kWidth)
      s.seen.reset();
    else
      s.seen <<= static_cast<size_t>(shift);
    s.seen.set(0);
    s.highest = sequence;
    return true;
  }
  uint64_t behind = s.highest - sequence;
  if (behind >= kWidth || s.seen.test(static_cast<size_t>(behind))) return false;
  s.seen.set(static_cast<size_t>(behind));
  return true;
}
