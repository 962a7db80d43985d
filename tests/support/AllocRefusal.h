// Test support: running out of memory on purpose. While an AllocRefusal is alive,
// AllocText records every size it is asked for and refuses those above the limit.
// One at a time; not thread-safe beyond AllocText's own use of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/TextCopy.h"

class AllocRefusal {
 public:
  explicit AllocRefusal(size_t refuseAbove = SIZE_MAX) {
    asked.clear();
    limit = refuseAbove;
    SetAllocTextRefusal(&Refuse);
  }
  ~AllocRefusal() { SetAllocTextRefusal(nullptr); }
  AllocRefusal(const AllocRefusal&) = delete;
  AllocRefusal& operator=(const AllocRefusal&) = delete;

  // The sizes asked for since construction.
  static inline std::vector<size_t> asked;

 private:
  static bool Refuse(size_t n) {
    asked.push_back(n);
    return n > limit;
  }
  static inline size_t limit = SIZE_MAX;
};
