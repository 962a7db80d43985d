#include "frontend/FormFields.h"

#include <cstring>

namespace {
constexpr size_t kFieldTextLimit = 1023;

std::string Bounded(const char* text) {
  if (text == nullptr) return "";
  return std::string(text, strnlen(text, kFieldTextLimit));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // a character that is not a hex digit counts as 0
}

// Decodes one part of [begin, end). A '%' with fewer than two characters left in the
// part is kept as it stands, so decoding never reads past the part.
std::string Decode(const char* begin, const char* end) {
  std::string out;
  out.reserve(static_cast<size_t>(end - begin));
  for (const char* p = begin; p < end; ++p) {
    char c = *p;
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && end - p >= 3) {
      c = static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]));
      p += 2;
    }
    if (c == '\r') continue;
    out += c;
  }
  return out;
}
}  // namespace

void CFormFields::Parse(const char* path, const char* parameters) {
  Clear();
  path_ = Bounded(path);
  parameters_ = Bounded(parameters);
  if (parameters_.empty()) return;
  const char* p = parameters_.c_str();
  const char* end = p + parameters_.size();
  if (*p == '&') ++p;
  // Cut before decoding, so an encoded '&' or ';' stays inside its field.
  for (;;) {
    const char* cut = p;
    while (cut < end && *cut != '&' && *cut != ';') ++cut;
    fields_.push_back(Decode(p, cut));
    if (cut >= end) break;
    p = cut + 1;
  }
}

const char* CFormFields::GetField(const char* name) const {
  if (name == nullptr || *name == '\0') return "";
  size_t n = std::strlen(name);
  for (const std::string& f : fields_) {
    size_t eq = f.find('=');
    size_t nameLength = eq == std::string::npos ? f.size() : eq;
    if (nameLength != n || f.compare(0, n, name) != 0) continue;
    return eq == std::string::npos ? "" : f.c_str() + eq + 1;
  }
  return "";
}

void CFormFields::Clear() {
  path_.clear();
  parameters_.clear();
  fields_.clear();
}
