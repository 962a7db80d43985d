// CTextBuffer: a growable byte buffer whose content is always followed by a zero byte.
#pragma once

#include <cstdint>
#include <initializer_list>

// A new buffer has no storage. Each growth obtains length + added + increment bytes
// (increment 1024 unless set). Not thread-safe: owners guard it.
class CTextBuffer {
 public:
  CTextBuffer() = default;
  ~CTextBuffer();
  CTextBuffer(const CTextBuffer&) = delete;
  CTextBuffer& operator=(const CTextBuffer&) = delete;

  // Appends count bytes; count 0 means up to the first zero byte. Absent bytes append
  // nothing. Returns the content (nullptr while there is no storage).
  const char* AppendBytes(const char* bytes, uint32_t count);
  CTextBuffer& Append(const char* text);
  CTextBuffer& AppendChar(char c);
  // Appends each text in order; an absent entry ends the list.
  const char* AppendList(std::initializer_list<const char*> texts);
  CTextBuffer& Assign(const char* text);
  CTextBuffer& AssignBuffer(const CTextBuffer& other);

  // Length becomes 0; the storage stays.
  void Clear();
  // n <= 0 leaves the increment unchanged.
  void SetIncrement(int32_t n);

  // The content as terminated text, or nullptr when there is no storage.
  const char* Text() const { return data_; }
  // The content, or "" when there is no storage.
  const char* CStr() const { return data_ ? data_ : ""; }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }
  int32_t Increment() const { return increment_; }
  bool Empty() const { return length_ == 0; }

  // Hands the storage to the caller (release it with FreeText); the buffer is left
  // without storage; the increment stays.
  char* Detach();
  // Releases the storage; the buffer is as new but keeps its increment.
  void Release();

  // Takes the first line (up to its line feed) into destination of size bytes.
  // Returns the count taken, or -1 when there is no complete line, no storage,
  // no destination or size <= 1. A line longer than size yields exactly size bytes
  // and no terminator.
  int TakeLine(char* destination, int size);
  // Removes min(n, length) bytes from the front, copying them into destination when
  // given (no terminator). Returns the count.
  uint32_t TakeBytes(char* destination, uint32_t n);

 private:
  char* data_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t length_ = 0;
  int32_t increment_ = 1024;
};
