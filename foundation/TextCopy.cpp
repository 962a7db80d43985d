#include "foundation/TextCopy.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// The allocator is thread-safe, so no lock is taken here.
const char kEmptyText[] = "";

namespace {
std::atomic<bool (*)(size_t)> g_refusal{nullptr};
}  // namespace

void SetAllocTextRefusal(bool (*refuse)(size_t n)) { g_refusal.store(refuse); }

char* AllocText(size_t n) {
  bool (*refuse)(size_t) = g_refusal.load(std::memory_order_relaxed);
  if (refuse != nullptr && refuse(n)) return nullptr;
  return static_cast<char*>(std::malloc(n ? n : 1));
}

void FreeText(const char* storage) {
  if (storage == nullptr || storage == kEmptyText) return;
  std::free(const_cast<char*>(storage));
}

char* CopyText(const char* text) {
  if (text == nullptr || *text == '\0') return nullptr;
  size_t n = std::strlen(text);
  char* copy = AllocText(n + 1);
  if (copy != nullptr) std::memcpy(copy, text, n + 1);
  return copy;
}
