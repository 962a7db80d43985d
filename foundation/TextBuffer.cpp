#include "foundation/TextBuffer.h"

#include <cstring>

#include "foundation/TextCopy.h"

CTextBuffer::~CTextBuffer() { FreeText(data_); }

const char* CTextBuffer::AppendBytes(const char* bytes, uint32_t count) {
  if (bytes == nullptr) return data_;
  uint32_t n = count ? count : static_cast<uint32_t>(std::strlen(bytes));
  if (n == 0) return data_;
  if (length_ + n >= capacity_) {
    uint32_t size = length_ + n + static_cast<uint32_t>(increment_);
    char* grown = AllocText(size);
    if (grown != nullptr && data_ != nullptr) std::memcpy(grown, data_, length_);
    FreeText(data_);
    data_ = grown;
    if (data_ == nullptr) {
      capacity_ = 0;
      length_ = 0;
      return nullptr;
    }
    capacity_ = size;
  }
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
  if (&other == this) return *this;
  Clear();
  if (other.length_ > 0) AppendBytes(other.data_, other.length_);
  return *this;
}

void CTextBuffer::Clear() {
  length_ = 0;
  if (data_ != nullptr) data_[0] = '\0';
}

void CTextBuffer::SetIncrement(int32_t n) {
  // A negative increment would make a growth smaller than the content it must hold.
  if (n > 0) increment_ = n;
}

char* CTextBuffer::Detach() {
  char* storage = data_;
  data_ = nullptr;
  capacity_ = 0;
  length_ = 0;
  return storage;
}

void CTextBuffer::Release() { FreeText(Detach()); }

int CTextBuffer::TakeLine(char* destination, int size) {
  if (destination == nullptr || size <= 1 || data_ == nullptr) return -1;
  char* lf = static_cast<char*>(std::memchr(data_, '\n', length_));
  if (lf == nullptr) return -1;
  uint32_t n = static_cast<uint32_t>(lf - data_) + 1;
  if (n <= static_cast<uint32_t>(size)) {
    *lf = '\0';
    for (char* p = lf - 1; p >= data_; --p) {
      if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\v' || *p == '\f')
        *p = '\0';
      else
        break;
    }
    return static_cast<int>(TakeBytes(destination, n));
  }
  return static_cast<int>(TakeBytes(destination, static_cast<uint32_t>(size)));
}

uint32_t CTextBuffer::TakeBytes(char* destination, uint32_t n) {
  uint32_t count = n < length_ ? n : length_;
  if (count == 0) return 0;
  if (destination != nullptr) std::memcpy(destination, data_, count);
  std::memmove(data_, data_ + count, length_ - count);
  length_ -= count;
  data_[length_] = '\0';
  return count;
}
