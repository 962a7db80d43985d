// CTextBuffer: a growable byte buffer whose content is always followed by a zero byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

// A new buffer has no storage. A growth obtains the content, the added bytes and the
// increment (1024 unless set), or half the new content when that is more: small
// buffers grow in steps of the increment, large ones geometrically, so a long run of
// appends costs time linear in the bytes appended. Not thread-safe: owners guard it.
//
// A growth that cannot be made (no memory, or a size that does not fit) releases the
// storage and marks the buffer failed: it then has no storage, and every append does
// nothing until Clear, Release or Detach starts it afresh. Owners that send the content
// test Failed() and give up the connection rather than send what is left.
class CTextBuffer {
 public:
  CTextBuffer() = default;
  ~CTextBuffer();
  CTextBuffer(const CTextBuffer&) = delete;
  CTextBuffer& operator=(const CTextBuffer&) = delete;

  // Appends count bytes; count 0 means up to the first zero byte. Absent bytes append
  // nothing. Returns the content (nullptr while there is no storage).
  const char* AppendBytes(const char* bytes, size_t count);
  CTextBuffer& Append(const char* text);
  CTextBuffer& AppendChar(char c);
  // Appends each text in order; an absent entry ends the list.
  const char* AppendList(std::initializer_list<const char*> texts);
  CTextBuffer& Assign(const char* text);
  CTextBuffer& AssignBuffer(const CTextBuffer& other);

  // Length becomes 0 and a failure is forgotten; the storage stays.
  void Clear();
  // n <= 0 leaves the increment unchanged.
  void SetIncrement(int32_t n);

  // The content as terminated text, or nullptr when there is no storage.
  const char* Text() const { return data_; }
  // The content, or "" when there is no storage.
  const char* CStr() const { return data_ ? data_ : ""; }
  size_t Length() const { return length_; }
  size_t Capacity() const { return capacity_; }
  int32_t Increment() const { return increment_; }
  bool Empty() const { return length_ == 0; }
  // True after a growth failed (see above).
  bool Failed() const { return failed_; }

  // Hands the storage to the caller (release it with FreeText); the buffer is left
  // without storage; the increment stays.
  char* Detach();
  // Releases the storage; the buffer is as new but keeps its increment.
  void Release();
  // Exchanges content, storage, increment and failure with other, without copying.
  void Swap(CTextBuffer& other);

  // Takes the first line (up to its line feed) into destination of size bytes.
  // Returns the count taken, or -1 when there is no complete line, no storage,
  // no destination or size <= 1. A line longer than size yields exactly size bytes
  // and no terminator.
  int TakeLine(char* destination, int size);
  // Removes min(n, length) bytes from the front, copying them into destination when
  // given (no terminator). Returns the count.
  size_t TakeBytes(char* destination, size_t n);

 private:
  // Makes room for added more bytes and the terminator; false (failed) when it cannot.
  bool Reserve(size_t added);
  void Fail();

  char* data_ = nullptr;
  size_t capacity_ = 0;
  size_t length_ = 0;
  int32_t increment_ = 1024;
  bool failed_ = false;
};
