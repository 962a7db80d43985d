/*
 * Keeps the process-wide counters in one static object and sorts each answered request into a
 * route slot and a status slot.
 */
#include "foundation/Metrics.h"

namespace metrics {

Counters& Get() {
  static Counters counters;
  return counters;
}

StatusSlot SlotOfStatus(int status) {
  switch (status) {
    case 0:
      return kStatusNone;
    case 200:
      return kStatus200;
    case 400:
      return kStatus400;
    case 404:
      return kStatus404;
    case 413:
      return kStatus413;
    case 503:
      return kStatus503;
    default:
      return kStatusOther;
  }
}

const char* StatusLabel(int slot) {
  // The order must follow StatusSlot, whose values index this table.
  static const char* const kLabels[kStatusSlots] = {"200", "400",   "404", "413",
                                                    "503", "other", "none"};
  return slot >= 0 && slot < kStatusSlots ? kLabels[slot] : "other";
}

void CountRequest(int route, int status) {
  // Unknown routes, negative ones included, share slot 19, so the array index stays in range.
  if (route < 0 || route >= kRouteSlots) route = kRouteSlots - 1;
  Add(Get().requests[route][SlotOfStatus(status)]);
}

}  // namespace metrics
