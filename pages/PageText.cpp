#include "pages/PageText.h"

#include <cstring>

#include "chat/Cycle.h"
#include "foundation/Settings.h"

namespace pagetext {

const char kPopupScript[] =
    "<script LANGUAGE=javascript>\r\nfunction popwin(str,str1)\r\n"
    "{chat=window.open(str,str1,\"toolbar=no,location=no,directories=no,status=yes,"
    "menubar=no,scrollbars=yes,resizable=yes\");\r\nchat.moveTo(0,0)\r\n"
    "chat.resizeTo(screen.availWidth,screen.availHeight)\r\n"
    "chat.outerWidth=screen.availWidth\r\n"
    "chat.outerHeight=screen.availHeight\r\n}\r\n";

const char* NodeId() { return ServerNodeId(); }

bool HasNoRefusedNameByte(const char* name) {
  if (name == nullptr) return false;
  return std::strpbrk(name, " \t\x7f\x80\xff:<>'\"\\") == nullptr;
}

bool IsAcceptableUserName(const char* name) {
  return !Empty(name) && std::strlen(name) <= 20 && HasNoRefusedNameByte(name);
}

bool HasNoRefusedRoomByte(const char* name) {
  if (name == nullptr) return false;
  return std::strpbrk(name, " \t:<>=;#%&\x05\x06/\\*?\"|'") == nullptr;
}

}  // namespace pagetext
