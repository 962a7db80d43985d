// The server's counters for /metrics: plain atomics, each bumped by one call where its
// event happens. Safe from any thread (relaxed increments; a scrape reads each counter
// once, so figures taken together may be a moment apart).
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/LockOrder.h"

namespace metrics {

using Counter = std::atomic<uint64_t>;

// Chat line types are small numbers (3, 4, 6, 8, 14, 21); larger ones share the last slot.
constexpr int kTypeSlots = 32;
// Request routes: the path table's indexes 0 to 18, and 19 for every other path.
constexpr int kRouteSlots = 20;

enum LogonKind { kGuest, kRegistered, kLogonKinds };
// Why a logon was refused: a name that cannot be used, a banned address, a kicked
// name, a wrong name or password, an account store that does not answer, a check that
// found the account pool full, a node at its session bounds, a name or address paused
// after failed logons (its password not checked).
enum FailedLogon {
  kBadName,
  kBanned,
  kKicked,
  kWrongPassword,
  kUnavailable,
  kBusy,
  kFull,
  kPaused,
  kFailedKinds
};
// Which limit refused a line to other users: its session's or its client address's.
enum RefusedLine { kRefusedBySession, kRefusedByAddress, kRefusedKinds };
// The status of a response, by its status line (none: nothing was sent).
enum StatusSlot {
  kStatus200,
  kStatus400,
  kStatus404,
  kStatus413,
  kStatus503,
  kStatusOther,
  kStatusNone,
  kStatusSlots
};

struct Counters {
  Counter lines[kTypeSlots] = {};       // lines handed to a delivery walk, by type
  Counter deliveries[kTypeSlots] = {};  // lines appended to one stream, by type
  Counter bytesOut{0};                  // bytes sent to browsers (pages, files, streams, relays)
  Counter logons[kLogonKinds] = {};
  Counter failedLogons[kFailedKinds] = {};
  // Lines over a line limit, not delivered.
  Counter refusedLines[kRefusedKinds] = {};
  Counter databaseReconnects{0};  // connections opened again after a failure
  Counter databaseErrors{0};      // failed database calls
  // Other nodes' lines dropped here because they were older than [cluster] line_max_age
  // when their turn came, or no longer kept by their sender.
  Counter clusterLinesExpired{0};
  Counter requests[kRouteSlots][kStatusSlots] = {};
  Counter lockTimeouts[kLockFamilies] = {};  // named-lock waits given up, by family
  // A gauge: HTTP connection objects in use (from acceptance until reuse).
  std::atomic<int64_t> httpInUse{0};
};

Counters& Get();

inline void Add(Counter& counter, uint64_t n = 1) {
  counter.fetch_add(n, std::memory_order_relaxed);
}
inline void Add(std::atomic<int64_t>& gauge) { gauge.fetch_add(1, std::memory_order_relaxed); }
inline int TypeSlot(int type) { return type < 0 || type >= kTypeSlots ? kTypeSlots - 1 : type; }
inline void CountLine(int type) { Add(Get().lines[TypeSlot(type)]); }
inline void CountDeliveries(int type, uint64_t n) {
  if (n) Add(Get().deliveries[TypeSlot(type)], n);
}

// The slot of an HTTP status code.
StatusSlot SlotOfStatus(int status);
// The status code a slot stands for as a label ("other" and "none" for the last two).
const char* StatusLabel(int slot);
// Counts one answered request of route (0 to 19) with the status of its response.
void CountRequest(int route, int status);

}  // namespace metrics
