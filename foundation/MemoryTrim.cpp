/*
 * Adds up freed bytes and, once enough have gathered, lets the one thread that moves the last-trim
 * time forward do the trim.
 */
#include "foundation/MemoryTrim.h"

#include <malloc.h>

#include <atomic>

namespace {
std::atomic<size_t> g_freed{0};
// Far enough back for the first trim to pass the interval test, yet halved so the subtraction does
// not overflow.
std::atomic<int64_t> g_lastTrimMs{INT64_MIN / 2};
}  // namespace

void NoteFreedMemory(size_t bytes) { g_freed.fetch_add(bytes, std::memory_order_relaxed); }

size_t FreedSinceTrim() { return g_freed.load(std::memory_order_relaxed); }

bool TrimFreedMemory(int64_t nowMs) {
  if (g_freed.load(std::memory_order_relaxed) < kTrimAfterBytes) return false;
  int64_t last = g_lastTrimMs.load();
  if (nowMs - last < kTrimIntervalMs) return false;
  if (!g_lastTrimMs.compare_exchange_strong(last, nowMs)) return false;  // another thread trims
  g_freed.store(0, std::memory_order_relaxed);
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return true;
}
