/*
 * Grows, fills and drains a zero-terminated byte buffer. The appends all go through AppendBytes,
 * which asks Reserve for room, while TakeLine and TakeBytes remove from the front and move the
 * rest down. Whenever there is storage, length_ stays below capacity_, which keeps a place for the
 * terminator.
 */
#include "foundation/TextBuffer.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "foundation/TextCopy.h"

namespace {
// The largest storage a buffer asks for: sizes stay representable as pointer
// differences, and a sum that would pass this is refused before anything is obtained.
constexpr size_t kMaxStorage = static_cast<size_t>(PTRDIFF_MAX);
}  // namespace

CTextBuffer::~CTextBuffer() { FreeText(data_); }

void CTextBuffer::Fail() {
  FreeText(data_);
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  failed_ = true;
}

bool CTextBuffer::Reserve(size_t added) {
  if (failed_) return false;
  if (added >= kMaxStorage - length_) {  // content + added + terminator would not fit
    Fail();
    return false;
  }
  size_t total = length_ + added;
  // Strictly less, because the terminator needs one byte beyond total.
  if (total < capacity_) return true;
  size_t exact = total + 1;
  size_t step = static_cast<size_t>(increment_);
  if (step < total / 2) step = total / 2;
  // With an increment of 1024, a total of 10 obtains 1034 bytes; a total of 10000 obtains 15000,
  // as half of it exceeds the increment.
  size_t size = step < kMaxStorage - total ? total + step : exact;
  char* grown = AllocText(size);
  if (grown == nullptr && size > exact) {  // short of memory: try the least that fits
    size = exact;
    grown = AllocText(size);
  }
  if (grown == nullptr) {
    Fail();
    return false;
  }
  // The terminator is not copied; AppendBytes writes it after the new bytes.
  if (data_ != nullptr) std::memcpy(grown, data_, length_);
  FreeText(data_);
  data_ = grown;
  capacity_ = size;
  return true;
}

const char* CTextBuffer::AppendBytes(const char* bytes, size_t count) {
  if (bytes == nullptr) return data_;
  size_t n = count ? count : std::strlen(bytes);
  // bytes must lie outside this buffer, since a growth frees the old storage before the copy
  // below.
  if (n == 0 || !Reserve(n)) return data_;
  std::memcpy(data_ + length_, bytes, n);
  length_ += n;
  data_[length_] = '\0';
  return data_;
}

CTextBuffer& CTextBuffer::Append(const char* text) {
  AppendBytes(text, 0);
  return *this;
}

CTextBuffer& CTextBuffer::AppendChar(char c) {
  // The explicit count lets a zero c be appended as a byte.
  AppendBytes(&c, 1);
  return *this;
}

const char* CTextBuffer::AppendList(std::initializer_list<const char*> texts) {
  for (const char* t : texts) {
    if (t == nullptr) break;
    AppendBytes(t, 0);
  }
  return data_;
}

CTextBuffer& CTextBuffer::Assign(const char* text) {
  Clear();
  return Append(text);
}

CTextBuffer& CTextBuffer::AssignBuffer(const CTextBuffer& other) {
  // Clearing first would empty the source.
  if (&other == this) return *this;
  Clear();
  // Passing the length keeps zero bytes that lie within the content.
  if (other.length_ > 0) AppendBytes(other.data_, other.length_);
  return *this;
}

void CTextBuffer::Clear() {
  length_ = 0;
  failed_ = false;
  if (data_ != nullptr) data_[0] = '\0';
}

void CTextBuffer::SetIncrement(int32_t n) {
  // Reserve casts the increment to size_t, where a negative one would become huge.
  if (n > 0) increment_ = n;
}

char* CTextBuffer::Detach() {
  char* storage = data_;
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  failed_ = false;
  return storage;
}

void CTextBuffer::Release() { FreeText(Detach()); }

void CTextBuffer::Swap(CTextBuffer& other) {
  std::swap(data_, other.data_);
  std::swap(capacity_, other.capacity_);
  std::swap(length_, other.length_);
  std::swap(increment_, other.increment_);
  std::swap(failed_, other.failed_);
}

int CTextBuffer::TakeLine(char* destination, int size) {
  if (destination == nullptr || size <= 1 || data_ == nullptr) return -1;
  char* lf = static_cast<char*>(std::memchr(data_, '\n', length_));
  if (lf == nullptr) return -1;
  size_t n = static_cast<size_t>(lf - data_) + 1;
  if (n <= static_cast<size_t>(size)) {
    *lf = '\0';
    for (char* p = lf - 1; p >= data_; --p) {
      if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')
        *p = '\0';
      else
        break;
    }
    // The count covers the blanks turned into zeros: "abc \r\n" returns 6 and puts "abc" and three
    // zero bytes in destination.
    return static_cast<int>(TakeBytes(destination, n));
  }
  // The rest of the long line stays at the front for the next call.
  return static_cast<int>(TakeBytes(destination, static_cast<size_t>(size)));
}

size_t CTextBuffer::TakeBytes(char* destination, size_t n) {
  size_t count = n < length_ ? n : length_;
  // This also covers a buffer without storage, where data_ is null.
  if (count == 0) return 0;
  if (destination != nullptr) std::memcpy(destination, data_, count);
  // The two ranges can overlap, so memcpy would not do.
  std::memmove(data_, data_ + count, length_ - count);
  length_ -= count;
  data_[length_] = '\0';
  return count;
}
