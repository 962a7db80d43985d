// The text buffer under a fuzzer-chosen sequence of operations, checked after each one
// against a plain model of its content. Input: operations, each an opcode byte followed
// by the bytes its arguments take (a length byte and that many bytes for a text).
//
// Checked: nothing is read or written outside storage (the sanitizers); the content,
// its terminator, the length, and the presence of storage follow the model; capacity
// stays above the length; taking lines and bytes gives what the model says.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/TextBuffer.h"
#include "foundation/TextCopy.h"

namespace {
void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "text buffer: %s\n", what);
  std::abort();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t Int() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return static_cast<int32_t>(v);
  }
  // A length byte, then that many bytes (fewer at the end of the input).
  std::string Text() {
    size_t n = Byte();
    n = n < size_ - at_ ? n : size_ - at_;
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// What the buffer must hold: the content and whether there is storage.
struct Model {
  std::string content;
  bool storage = false;
  void Append(const std::string& bytes) {
    if (bytes.empty()) return;
    content += bytes;
    storage = true;
  }
};

void Check(const CTextBuffer& b, const Model& m) {
  Require(b.Length() == m.content.size(), "length");
  Require((b.Text() != nullptr) == m.storage, "presence of storage");
  if (b.Text() == nullptr) return;
  Require(b.Capacity() > b.Length(), "no room for the terminator");
  Require(std::memcmp(b.Text(), m.content.data(), m.content.size()) == 0, "content");
  Require(b.Text()[b.Length()] == '\0', "terminator");
}

std::string UpToZero(const std::string& s) { return s.substr(0, s.find('\0')); }

// TakeLine on the model: the count, and the bytes the destination receives.
int ModelTakeLine(Model& m, int size, std::string& taken) {
  if (size <= 1 || !m.storage) return -1;
  size_t lf = m.content.find('\n');
  if (lf == std::string::npos) return -1;
  size_t n = lf + 1;
  if (n <= static_cast<size_t>(size)) {
    taken = m.content.substr(0, n);
    taken[lf] = '\0';
    for (size_t i = lf; i-- > 0;) {
      char c = taken[i];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') break;
      taken[i] = '\0';
    }
  } else {
    n = static_cast<size_t>(size);
    taken = m.content.substr(0, n);
  }
  m.content.erase(0, n);
  return static_cast<int>(n);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  CTextBuffer buffers[2];
  Model models[2];
  for (int step = 0; in.More() && step < 256; ++step) {
    uint8_t op = in.Byte();
    int which = op >> 7;  // the high bit picks the buffer
    CTextBuffer& b = buffers[which];
    Model& m = models[which];
    CTextBuffer& other = buffers[1 - which];
    Model& otherModel = models[1 - which];
    switch (op & 0x7f) {
      case 0: {
        std::string s = in.Text();
        b.AppendBytes(s.data(), s.size());  // a count of 0 appends up to a zero byte
        m.Append(s);
        break;
      }
      case 1: {
        std::string s = in.Text();
        b.Append(s.c_str());
        m.Append(UpToZero(s));
        break;
      }
      case 2: {
        char c = static_cast<char>(in.Byte());
        b.AppendChar(c);
        m.Append(std::string(1, c));
        break;
      }
      case 3: {
        std::string s1 = in.Text(), s2 = in.Text(), s3 = in.Text();
        // A second text of length 255 stands for the end mark.
        bool end = s2.size() == 255;
        b.AppendList({s1.c_str(), end ? nullptr : s2.c_str(), s3.c_str()});
        m.Append(UpToZero(s1));
        if (!end) {
          m.Append(UpToZero(s2));
          m.Append(UpToZero(s3));
        }
        break;
      }
      case 4: {
        std::string s = in.Text();
        b.Assign(s.c_str());
        m.content.clear();
        m.Append(UpToZero(s));
        break;
      }
      case 5:
        b.AssignBuffer(other);
        if (&b != &other) {
          m.content.clear();
          m.Append(otherModel.content);
        }
        break;
      case 6:
        b.AssignBuffer(b);
        break;
      case 7:
        b.Clear();
        m.content.clear();
        break;
      case 8: {
        // Any sign, but no more than 64 KiB: each growth obtains the increment.
        int32_t n = in.Int();
        b.SetIncrement(n > 0 ? n % 65536 : n);
        break;
      }
      case 9:
        FreeText(b.Detach());
        m = Model();
        break;
      case 10:
        b.Release();
        m = Model();
        break;
      case 11: {
        int lineSize = static_cast<int>(in.Byte()) - 1;  // -1 to 254
        std::unique_ptr<char[]> line(new char[lineSize > 0 ? lineSize : 1]);
        std::string expected;
        int want = ModelTakeLine(m, lineSize, expected);
        int got = b.TakeLine(line.get(), lineSize);
        Require(got == want, "TakeLine count");
        if (got > 0)
          Require(std::memcmp(line.get(), expected.data(), expected.size()) == 0, "TakeLine bytes");
        break;
      }
      case 12: {
        size_t n = in.Byte();
        bool copy = n & 1;
        std::unique_ptr<char[]> into(new char[n + 1]);
        size_t count = n < m.content.size() ? n : m.content.size();
        std::string expected = m.content.substr(0, count);
        auto got = b.TakeBytes(copy ? into.get() : nullptr, n);
        Require(static_cast<size_t>(got) == count, "TakeBytes count");
        if (copy) Require(std::memcmp(into.get(), expected.data(), count) == 0, "TakeBytes bytes");
        m.content.erase(0, count);
        break;
      }
      default:
        break;
    }
    Check(buffers[0], models[0]);
    Check(buffers[1], models[1]);
  }
  return 0;
}
