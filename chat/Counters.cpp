#include "chat/Counters.h"

#include "foundation/NamedLock.h"

namespace {
// Guarded by "SnCounter".
int g_serialCounter = 10;
int g_guestCounter = 1000;

int Take(int& counter) {
  CLockGuard guard(NamedLock(LockId::SnCounter));
  if (!guard) return -1;
  return counter++;
}
}  // namespace

int TakeSerial() { return Take(g_serialCounter); }
int TakeGuestNumber() { return Take(g_guestCounter); }
