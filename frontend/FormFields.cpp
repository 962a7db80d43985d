#include "frontend/FormFields.h"

#include <cstring>
#include <utility>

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

// Decodes one part of [begin, end) into out, CR bytes dropped; control tells whether a
// byte below 0x20 (a dropped CR too) came after the first '='. A '%' with fewer than
// two characters left in the part is kept as it stands, so decoding never reads past
// the part.
void Decode(const char* begin, const char* end, std::string& out, bool& control) {
  out.clear();
  out.reserve(static_cast<size_t>(end - begin));
  control = false;
  bool inValue = false;
  for (const char* p = begin; p < end; ++p) {
    char c = *p;
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && end - p >= 3) {
      c = static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]));
      p += 2;
    }
    if (inValue && static_cast<unsigned char>(c) < 0x20) control = true;
    if (c == '=') inValue = true;
    if (c == '\r') continue;
    out += c;
  }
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
    Field field;
    Decode(p, cut, field.text, field.control);
    fields_.push_back(std::move(field));
    if (cut >= end) break;
    p = cut + 1;
  }
}

const CFormFields::Field* CFormFields::Find(const char* name) const {
  if (name == nullptr || *name == '\0') return nullptr;
  size_t n = std::strlen(name);
  for (const Field& f : fields_) {
    size_t eq = f.text.find('=');
    size_t nameLength = eq == std::string::npos ? f.text.size() : eq;
    if (nameLength == n && f.text.compare(0, n, name) == 0) return &f;
  }
  return nullptr;
}

const char* CFormFields::GetField(const char* name) const {
  const Field* f = Find(name);
  if (f == nullptr) return "";
  size_t eq = f->text.find('=');
  return eq == std::string::npos ? "" : f->text.c_str() + eq + 1;
}

bool CFormFields::FieldHasControlByte(const char* name) const {
  const Field* f = Find(name);
  return f != nullptr && f->control;
}

void CFormFields::Clear() {
  path_.clear();
  parameters_.clear();
  fields_.clear();
}
