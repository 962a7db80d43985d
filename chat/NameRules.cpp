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
