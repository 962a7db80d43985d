/*
 * Allocates, copies and frees C strings, with a hook that can make AllocText refuse a request, and
 * cuts text to a byte limit. Storage from AllocText or CopyText goes back through FreeText.
 */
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
  // At least one byte is requested, so nullptr means failure even for n = 0.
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

std::string CutToBytes(const char* text, size_t limit) {
  if (!text) return std::string();
  // Looks one byte past the limit, so that a two-byte unit starting at the last place is
  // recognised: with limit 3, "ab" and such a pair give "ab".
  size_t length = strnlen(text, limit + 1);
  size_t end = 0;
  while (end < length) {
    size_t width = static_cast<unsigned char>(text[end]) >= 0x80 && end + 1 < length ? 2 : 1;
    if (end + width > limit) break;
    end += width;
  }
  return std::string(text, end);
}
