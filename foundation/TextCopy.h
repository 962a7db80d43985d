// Text storage of the chat core: own copies and the one shared empty text.
#pragma once

#include <cstddef>

// The shared empty text. Never released.
extern const char kEmptyText[];

// n bytes of storage, or nullptr when the system has none. Safe from any thread.
char* AllocText(size_t n);

// Releases storage from AllocText; nullptr and kEmptyText are ignored.
void FreeText(const char* storage);

// An own terminated copy of text, or nullptr for an absent or empty text.
char* CopyText(const char* text);

// Test seam for running out of memory: while refuse is set, AllocText gives nullptr
// for every size it returns true for. nullptr removes it. Safe from any thread.
void SetAllocTextRefusal(bool (*refuse)(size_t n));
