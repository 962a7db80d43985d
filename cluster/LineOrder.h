// CLineOrder: the other nodes' numbered line messages (cluster/SentLines.h) put back in
// each sender's order, each taken once. Per sender instance it knows the next number
// due: a line below it is a repeat and is dropped, a line above it is held back and the
// gap is asked for again (Asks), at most once a second per sender; what the sender no
// longer keeps is given up when its answer (Skip) says so. A line that is more than
// maxAgeMs old when its turn comes is dropped, on every node alike, and counted.
//
// A sender first heard of is asked for its lines said since this node started (its
// earlier ones were never this node's), so a node that started or ran without the bus
// gets what was said meanwhile.
//
// Bounded: kSenders senders (the one heard from least recently is forgotten), and per
// sender kHeldLines lines and kHeldBytes bytes held back; a line past those bounds is
// dropped, to be asked for again once the gap before it is filled.
// Not thread-safe: the caller serialises the calls.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CLineOrder {
 public:
  static constexpr size_t kSenders = 256;
  static constexpr size_t kHeldLines = 20000;
  static constexpr size_t kHeldBytes = 16u << 20;
  // A gap is asked for once it is this old (a line may be in flight), then again after
  // kAskEveryMs without progress.
  static constexpr long long kGapWaitMs = 100;
  static constexpr long long kAskEveryMs = 1000;

  // startMs: when this node started (wall clock, as lines carry it).
  CLineOrder(long long maxAgeMs, long long startMs) : maxAgeMs_(maxAgeMs), startMs_(startMs) {}

  // Line number of node's instance, said at timeMs: appends to ready the lines now due,
  // in order.
  void Take(const std::string& node, const std::string& instance, uint64_t number, long long timeMs,
            std::string line, long long nowMs, std::vector<std::string>& ready);
  // The sender's last number as its heartbeat tells: a gap when it is due or beyond.
  void Heard(const std::string& node, const std::string& instance, uint64_t last, long long nowMs);
  // The sender's answer to this node's last ask, from `from` (CSentLines::Resend): the
  // lines before owed are not due, those from owed to first are gone (counted as
  // expired). Ignored unless it answers the last ask; never skips past the last number
  // heard of (a heartbeat's or a held line's).
  void Skip(const std::string& node, const std::string& instance, uint64_t from, uint64_t owed,
            uint64_t first, long long nowMs, std::vector<std::string>& ready);
  // Forgets node's instance (it started again: its old lines are over).
  void Forget(const std::string& node, const std::string& instance);

  struct Ask {
    std::string node;
    std::string instance;
    uint64_t from = 0;
    long long sinceMs = 0;  // 0: every line from `from` on
  };
  // The gaps to ask for now; notes them as asked.
  std::vector<Ask> Asks(long long nowMs);

  uint64_t Expired() const { return expired_; }
  uint64_t Repeats() const { return repeats_; }
  size_t Senders() const { return senders_.size(); }

 private:
  struct Held {
    long long timeMs = 0;
    std::string line;
  };
  struct Sender {
    std::string node;
    std::string instance;
    uint64_t next = 1;     // the number due
    bool started = false;  // a line was taken or given up: every later one is owed
    uint64_t heardLast = 0;
    std::map<uint64_t, Held> held;
    size_t heldBytes = 0;
    long long gapSinceMs = 0;  // 0: no gap known
    long long askedMs = 0;
    uint64_t askedAt = 0;    // next when last asked, or when progress was last seen
    uint64_t askedFrom = 0;  // the `from` of the last ask
    uint64_t lastUse = 0;
  };
  Sender& Of(const std::string& node, const std::string& instance);
  // Hands out line (or counts it expired), and the held lines that follow.
  void Due(Sender& s, long long timeMs, std::string line, long long nowMs,
           std::vector<std::string>& ready);
  void Release(Sender& s, long long nowMs, std::vector<std::string>& ready);
  void NoteGap(Sender& s, long long nowMs);

  const long long maxAgeMs_;
  const long long startMs_;
  std::map<std::string, Sender> senders_;  // by node '\0' instance
  uint64_t uses_ = 0;
  uint64_t expired_ = 0;
  uint64_t repeats_ = 0;
};
