// CSeenProofs: the relay proofs (PeerRelay.h) already taken, so that each proves one
// request only: a copy of a peer's header sent again within its 300 s is refused.
//
// An entry is kept while its proof could still be accepted (until its time plus the
// window), then dropped. At most capacity entries are kept; a full table refuses every
// new proof rather than forget one that could still be replayed. The process's table
// holds kCapacity (about 20 MB at most): an honest proof is taken at about its own time
// and kept about 300 s, so only more than 850 relayed requests a second to one node,
// for five minutes on end, would fill it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <queue>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/Mutex.h"

class CSeenProofs {
 public:
  static constexpr size_t kCapacity = 262144;

  // window: how long after its time a proof is accepted, in seconds.
  CSeenProofs(size_t capacity, long long window);
  CSeenProofs(const CSeenProofs&) = delete;
  CSeenProofs& operator=(const CSeenProofs&) = delete;

  // True the first time proof (hex, its time as the header states it) is offered; false
  // when it was taken before, or the table is full. Entries past their window at now
  // are dropped first. Safe from any thread (one internal mutex, a leaf lock).
  bool FirstUse(const std::string& proof, long long time, long long now);
  // Entries held now.
  size_t Size();

 private:
  // The first 16 bytes of the proof: enough to tell honest proofs apart.
  using Key = std::array<uint8_t, 16>;
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };
  using Expiry = std::pair<long long, Key>;
  void DropExpired(long long now) REQUIRES(mutex_);

  const size_t capacity_;
  const long long window_;
  CMutex mutex_;
  std::unordered_map<Key, long long, KeyHash> seen_ GUARDED_BY(mutex_);  // key -> expiry
  // The same entries, the first to expire on top.
  std::priority_queue<Expiry, std::vector<Expiry>, std::greater<Expiry>> expiries_
      GUARDED_BY(mutex_);
};

// The table of this process's relay proofs (kCapacity entries, a 300 s window).
CSeenProofs& SeenPeerProofs();
