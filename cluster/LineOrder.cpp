/*
 * Turns numbered lines that may arrive late, twice or not at all into one ordered run per sender.
 * Take, Heard and Skip update a sender's next number and its held lines; Take and Skip append what
 * is due to ready through Due and Release. A known gap starts a clock in gapSinceMs, which Asks
 * reads to request resends, and Skip accepts only an answer that matches the request noted there.
 */
#include "cluster/LineOrder.h"

#include <algorithm>

#include "foundation/Metrics.h"

namespace {
std::string KeyOf(const std::string& node, const std::string& instance) {
  std::string key = node;
  key += '\0';
  key += instance;
  return key;
}
}  // namespace

CLineOrder::Sender& CLineOrder::Of(const std::string& node, const std::string& instance) {
  const std::string key = KeyOf(node, instance);
  auto it = senders_.find(key);
  if (it == senders_.end()) {
    // A sender dropped here loses its held lines and, if heard again, starts over at number 1.
    if (senders_.size() >= kSenders) {
      auto least = senders_.begin();
      for (auto s = senders_.begin(); s != senders_.end(); ++s)
        if (s->second.lastUse < least->second.lastUse) least = s;
      senders_.erase(least);
    }
    it = senders_.emplace(key, Sender{}).first;
    it->second.node = node;
    it->second.instance = instance;
  }
  it->second.lastUse = ++uses_;
  return it->second;
}

void CLineOrder::Due(Sender& s, long long timeMs, std::string line, long long nowMs,
                     std::vector<std::string>& ready) {
  // The number is used up before the age check, so an expired line leaves no gap behind it.
  ++s.next;
  s.started = true;
  if (nowMs - timeMs > maxAgeMs_) {
    ++expired_;
    metrics::Add(metrics::Get().clusterLinesExpired);
    return;
  }
  ready.push_back(std::move(line));
}

void CLineOrder::Release(Sender& s, long long nowMs, std::vector<std::string>& ready) {
  for (auto it = s.held.begin(); it != s.held.end() && it->first <= s.next;) {
    // Counts the bytes before Due is given the line's text by move.
    s.heldBytes -= it->second.line.size();
    if (it->first == s.next) Due(s, it->second.timeMs, std::move(it->second.line), nowMs, ready);
    it = s.held.erase(it);
  }
  // The gap's clock stops only when nothing is held and no heartbeat has named a number at or past
  // next.
  if (s.held.empty() && s.heardLast < s.next) s.gapSinceMs = 0;
}

void CLineOrder::NoteGap(Sender& s, long long nowMs) {
  if (s.gapSinceMs == 0) s.gapSinceMs = nowMs;
}

void CLineOrder::Take(const std::string& node, const std::string& instance, uint64_t number,
                      long long timeMs, std::string line, long long nowMs,
                      std::vector<std::string>& ready) {
  Sender& s = Of(node, instance);
  if (number < s.next || s.held.count(number) != 0) {
    ++repeats_;
    return;
  }
  if (number == s.next) {
    Due(s, timeMs, std::move(line), nowMs, ready);
    Release(s, nowMs, ready);
    return;
  }
  NoteGap(s, nowMs);
  if (s.held.size() >= kHeldLines || s.heldBytes + line.size() > kHeldBytes) return;
  s.heldBytes += line.size();
  s.held.emplace(number, Held{timeMs, std::move(line)});
}

void CLineOrder::Heard(const std::string& node, const std::string& instance, uint64_t last,
                       long long nowMs) {
  Sender& s = Of(node, instance);
  if (last > s.heardLast) s.heardLast = last;
  if (s.heardLast >= s.next) NoteGap(s, nowMs);
}

void CLineOrder::Skip(const std::string& node, const std::string& instance, uint64_t from,
                      uint64_t owed, uint64_t first, long long nowMs,
                      std::vector<std::string>& ready) {
  // Uses find rather than Of, so an answer from an unknown sender creates no entry and evicts
  // none.
  auto it = senders_.find(KeyOf(node, instance));
  if (it == senders_.end() || owed < from || first < owed) return;
  Sender& s = it->second;
  // Only an answer to this node's last ask, and never past the numbers heard of: a
  // sender cannot make this node give up lines it never said.
  if (s.askedMs == 0 || from != s.askedFrom) return;
  const uint64_t heard =
      std::max(s.heardLast, s.held.empty() ? uint64_t{0} : s.held.rbegin()->first) + 1;
  owed = std::min(owed, std::max(heard, s.next));
  first = std::min(first, std::max(heard, s.next));
  if (s.next < owed) {
    // Said before this node started: never due here.
    s.next = owed;
    for (auto h = s.held.begin(); h != s.held.end() && h->first < owed;) {
      s.heldBytes -= h->second.line.size();
      h = s.held.erase(h);
    }
  }
  s.started = true;
  // Lines before first that are not held are gone.
  while (s.next < first) {
    auto h = s.held.begin();
    if (h != s.held.end() && h->first == s.next) {
      Release(s, nowMs, ready);
      continue;
    }
    const uint64_t upTo = h != s.held.end() && h->first < first ? h->first : first;
    expired_ += upTo - s.next;
    metrics::Add(metrics::Get().clusterLinesExpired, upTo - s.next);
    s.next = upTo;
  }
  Release(s, nowMs, ready);
}

void CLineOrder::Forget(const std::string& node, const std::string& instance) {
  senders_.erase(KeyOf(node, instance));
}

std::vector<CLineOrder::Ask> CLineOrder::Asks(long long nowMs) {
  std::vector<Ask> asks;
  for (auto& [key, s] : senders_) {
    if (s.gapSinceMs == 0 || nowMs - s.gapSinceMs < kGapWaitMs) continue;
    if (s.askedMs != 0 && nowMs - s.askedMs < kAskEveryMs) continue;
    // A resend in progress: ask again only when nothing came for a while.
    if (s.askedMs != 0 && s.askedAt != s.next && nowMs - s.askedMs < 5 * kAskEveryMs) {
      // Example: asked at 10000 ms with next 5, and next is 40 at 11000. askedMs becomes 10500, so
      // the next check falls at 11500; if next is still 40 then, a new ask goes out from 40.
      // askedFrom stays 5 meanwhile, so a Skip that answers the first ask still counts.
      s.askedAt = s.next;
      s.askedMs = nowMs - kAskEveryMs / 2;
      continue;
    }
    s.askedMs = nowMs;
    s.askedAt = s.next;
    s.askedFrom = s.next;
    asks.push_back(Ask{s.node, s.instance, s.next, s.started ? 0 : startMs_});
  }
  return asks;
}
