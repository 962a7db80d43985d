// CEnvelope: what every cluster message carries around its fields, on every subject
// (events, records, answers). Sealed (cluster/Seal.h) under the cluster's key for the
// subject it goes on, the plain text is the wire fields
//   sender node, sender instance, sequence number, time (ms since the epoch)
// followed by the message's own fields. A message is taken only when it opens, its
// node id and instance are well formed, its time is within kTimeWindowMs of now and its
// sequence number has not been taken from that instance on that subject before
// (cluster/ReplayWindow.h). Nodes' clocks must agree within that window (NTP).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "cluster/ReplayWindow.h"
#include "cluster/Seal.h"
#include "foundation/Mutex.h"

// True for a node id that may travel between nodes: 1 to 64 letters, digits, '.', '_'
// or '-'. Node ids stand in console lines, pages and links.
bool ValidNodeId(std::string_view node);

// A message that passed every check.
struct COpenedMessage {
  std::string node;
  std::string instance;
  uint64_t sequence = 0;
  long long timeMs = 0;
  std::string payload;  // the message's own fields (wire text), kind first
};

class CEnvelope {
 public:
  static constexpr long long kTimeWindowMs = 10000;
  // Larger messages are refused before they are opened.
  static constexpr size_t kMaxMessage = 1 << 20;

  CEnvelope(std::string_view secret, std::string_view prefix, std::string node,
            std::string instance);
  // False when the secret is too short (CSeal::kMinSecret) or no key could be made.
  bool Valid() const { return seal_.Valid(); }

  // payload (wire fields) in this node's envelope, sealed for subject. Safe from any
  // thread: every call takes the next sequence number.
  std::string Wrap(std::string_view subject, std::string_view payload, long long nowMs);
  // Opens data that came on subject; false for anything not to be taken (see above).
  // Safe from any thread: takes the replay window's mutex.
  bool Unwrap(std::string_view subject, std::string_view data, long long nowMs,
              COpenedMessage& out);

 private:
  // Constant after construction.
  const std::string node_;
  const std::string instance_;
  CSeal seal_;
  std::atomic<uint64_t> sequence_{1};

  CMutex replayMutex_;
  CReplayWindow replay_ GUARDED_BY(replayMutex_);
};

// The wall clock in ms since the epoch, as envelopes carry it.
long long WallClockMs();
