#include "chat/NameRules.h"

#include <cstring>

bool HasControlByte(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

bool HasNoRefusedNameByte(const char* name) {
  if (name == nullptr || HasControlByte(name)) return false;
  return std::strpbrk(name, " \x7f\x80\xff:<>'\"\\") == nullptr;
}

bool IsAcceptableUserName(const char* name) {
  return name != nullptr && *name != '\0' && std::strlen(name) <= 20 && HasNoRefusedNameByte(name);
}

bool HasNoRefusedRoomByte(const char* name) {
  if (name == nullptr || HasControlByte(name)) return false;
  return std::strpbrk(name, " :<>=;#%&/\\*?\"|'") == nullptr;
}

const char kEverybody[] = "大家";

void CleanTyped(std::string& s, bool quotes) {
  for (char& c : s) {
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
