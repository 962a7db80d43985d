#include "chat/NameRules.h"

#include <cstring>

bool HasControlByte(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for control bytes without
  // the cast, refusing names such as Chinese ones.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

bool HasNoRefusedNameByte(const char* name) {
  if (name == nullptr || HasControlByte(name)) return false;
  return std::strpbrk(name, " \x7f\x80\xff:<>&'\"\\") == nullptr;
}

bool IsAcceptableUserName(const char* name) {
  return name != nullptr && *name != '\0' && std::strlen(name) <= 20 && HasNoRefusedNameByte(name);
}

bool HasNoRefusedRoomByte(const char* name) {
  if (name == nullptr || HasControlByte(name)) return false;
  return std::strpbrk(name, " :<>=;#%&/\\*?\"|'") == nullptr;
}

const char kEverybody[] = "大家";

size_t CharRefLength(std::string_view text) {
  if (text.size() < 4 || text[0] != '&' || text[1] != '#') return 0;
  size_t end = 2;
  unsigned long value = 0;
  // Reads up to eight digits, one more than allowed, so an overlong number is noticed while the
  // value cannot overflow. For "&#39;" end stops at 4 and the result is 5.
  while (end < text.size() && end < 2 + 8 && text[end] >= '0' && text[end] <= '9')
    value = value * 10 + static_cast<unsigned long>(text[end++] - '0');
  const size_t digits = end - 2;
  if (digits < 1 || digits > 7 || end >= text.size() || text[end] != ';') return 0;
  const bool control = value < 0x20 || (value >= 0x7f && value <= 0x9f);
  const bool surrogate = value >= 0xd800 && value <= 0xdfff;
  if (control || surrogate || value > 0x10ffff) return 0;
  return end + 1;
}

const char* HtmlReference(char c, bool scriptSafe) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    case '\\':
      return scriptSafe ? "&#92;" : nullptr;
    case '\r':
      return scriptSafe ? "&#13;" : nullptr;
    case '\n':
      return scriptSafe ? "&#10;" : nullptr;
    default:
      return nullptr;
  }
}

void CleanTyped(std::string& s, bool quotes, bool keepCharRefs) {
  for (size_t i = 0; i < s.size(); ++i) {
    char& c = s[i];
    // A length of 0 falls through to the switch: "&lt;" becomes "-lt;", while "&#128512;" stays
    // whole.
    if (c == '&' && keepCharRefs) {
      if (size_t n = CharRefLength(std::string_view(s).substr(i))) {
        i += n - 1;  // digits and ';' are not cleaned
        continue;
      }
    }
    switch (c) {
      case '<':
        c = '(';
        break;
      case '>':
        c = ')';
        break;
      case '%':
        c = '$';
        break;
      case '&':
      case '\x05':
      case '\x06':
        c = '-';
        break;
      case '\'':
      case '"':
        if (quotes) c = '-';
        break;
      default:
        break;
    }
  }
}

std::string NoMarkup(std::string s) {
  for (char& c : s) {
    if (c == '<') c = '(';
    if (c == '>') c = ')';
  }
  return s;
}
