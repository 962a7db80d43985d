// Text storage of the chat core: own copies and the one shared empty text.
#pragma once

#include <cstddef>
#include <string>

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

// The first bytes of text, at most limit of them, never ending inside a double-byte
// (GB2312) character; "" for null. A half character would make the database refuse the
// whole value.
std::string CutToBytes(const char* text, size_t limit);
