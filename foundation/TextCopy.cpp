#include "foundation/TextCopy.h"

#include <cstdlib>
#include <cstring>

// The allocator is thread-safe, so no lock is taken here.
const char kEmptyText[] = "";

char* AllocText(size_t n) { return static_cast<char*>(std::malloc(n ? n : 1)); }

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
