// Giving freed memory back to the system: glibc keeps what large buffers freed in its
// arenas, so a server whose streams held much output stays at its peak size without it.
#pragma once

#include <cstddef>
#include <cstdint>

// Freed bytes since the last trim at which a trim is worth its cost.
constexpr size_t kTrimAfterBytes = 8u << 20;
// The shortest time between two trims.
constexpr int64_t kTrimIntervalMs = 1000;

// Notes bytes of buffer storage given back to the allocator. Safe from any thread.
void NoteFreedMemory(size_t bytes);
// Bytes noted since the last trim. Safe from any thread.
size_t FreedSinceTrim();
// Calls malloc_trim(0) when at least kTrimAfterBytes were noted since the last trim and
// kTrimIntervalMs have passed since it (nowMs: a steady clock); true when it trimmed.
// For one housekeeping thread; safe from any thread.
bool TrimFreedMemory(int64_t nowMs);
