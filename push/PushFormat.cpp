// The fragments that SendMessage1 and SendMessage2 append to a push connection's
// output: chat lines as HTML, the scroll script and the copy into the selfword frame.
#include "push/PushFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "chat/Cycle.h"
#include "chat/NameRules.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"
#include "push/JavaClientConnection.h"

namespace {
const char kScroll[] = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";
const char kChoose[] = "<a href=javascript:parent.choose(\"";
const char kTalkTopic[] = "交谈对象";

std::string Cut(const char* text, size_t limit) {
  return text ? std::string(text, strnlen(text, limit)) : std::string();
}

// Rule N, for names and colours.
void CleanName(std::string& s) {
  for (char& c : s) {
    if (c == '%')
      c = '$';
    else if (c == '<')
      c = '(';
    else if (c == '>')
      c = ')';
    else if (c == '&')
      c = '(';
  }
}

// Rule T, for addressees.
void CleanAddressee(std::string& s) {
  CleanName(s);
  for (char& c : s)
    if (c == '=') c = '-';
}

// Rule P, for the addressee of public lines.
void CleanPublicAddressee(std::string& s) {
  CleanAddressee(s);
  for (char& c : s)
    if (c == ' ') c = '-';
}

// Names also stand as bare attribute values and inside the script string of a
// parent.choose link: a blank or control byte would end the value, a quote or a
// backslash the string. Such bytes become '-' (real names never hold them).
void CleanForAttribute(std::string& s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '\\') c = '-';
}

// A colour stands unquoted in a font tag: one that asks for a size, or that holds any
// byte but '#', letters and digits (a quote, a blank, '=' would begin markup of its
// own), is replaced.
std::string CheckedColour(const char* colour) {
  if (colour == nullptr) return "#000000";
  std::string c = colour;
  CleanName(c);
  if (c.find("size") != std::string::npos || c.find("SIZE") != std::string::npos) return "#000000";
  for (char b : c)
    if (b != '#' && !std::isalnum(static_cast<unsigned char>(b))) return "#000000";
  return c;
}

// The text up to its first ':'. Absent (false) when the text is empty or holds only
// colons: a segment that would show it ends there.
bool NamePart(const std::string& text, std::string& part) {
  if (text.find_first_not_of(':') == std::string::npos) return false;
  part = text.substr(0, text.find(':'));
  return true;
}

bool InRange(unsigned char b, unsigned char low, unsigned char high) {
  return b >= low && b <= high;
}

// The length of the whole GBK character that starts with lead byte at, or 0 when the
// bytes there begin none (a browser's decoder would then read the lead alone).
size_t GbkCharacterLength(std::string_view bytes, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (at + 1 >= bytes.size()) return 0;
  unsigned char second = byte(at + 1);
  if (InRange(second, 0x40, 0x7e) || InRange(second, 0x80, 0xfe)) return 2;
  if (InRange(second, 0x30, 0x39) && at + 3 < bytes.size() && InRange(byte(at + 2), 0x81, 0xfe) &&
      InRange(byte(at + 3), 0x30, 0x39))
    return 4;
  return 0;
}
}  // namespace

std::string ScriptStringText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8 + 16);
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (InRange(c, 0x81, 0xfe)) {
      size_t n = GbkCharacterLength(bytes, i);
      if (n == 0) {
        out += '?';
      } else {
        out.append(bytes.substr(i, n));
        i += n - 1;
      }
      continue;
    }
    switch (c) {
      case '\\':
      case '\'':
      case '"':
        out += '\\';
        out += static_cast<char>(c);
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '<':
        out += '<';
        if (i + 1 < bytes.size() && (bytes[i + 1] == '/' || bytes[i + 1] == '!')) out += '\\';
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
  }
  return out;
}

UserRef CJavaClientConnection::Receiver(const UserRef& user, const RoomRef& room) {
  if (user) return user;
  if (room) return room->Users().FindUserSession(GetSessionKey().c_str(), ServerNodeId());
  return nullptr;
}

bool CJavaClientConnection::ServesUnderLock(const UserRef& receiver) const {
  // A walk may have chosen this entry just before it was recycled and handed to
  // another browser: nothing is appended unless it still serves the receiver.
  if (!InUse() || dropped_.load()) return false;
  return !receiver || receiver->GetKey() == GetSessionKey();
}

void CJavaClientConnection::AppendSelfWordCopy(size_t lineStart) {
  std::string_view content(output_.CStr(), output_.Length());
  std::string line = ScriptStringText(content.substr(std::min(lineStart, content.size())));
  output_.AppendList({"<script language=\"javascript\">\r\nparent.selfword.document.write('",
                      line.c_str(), "');\r\n",
                      "parent.selfword.document.write('<script language=\"javascript\">",
                      "self.scrollBy(0,100)<\\/script>');\r\n", "</script>\r\n"});
}

void CJavaClientConnection::EndLine() {
  output_.Append(kScroll);
  if (output_.Failed() || output_.Length() > OutputLimit()) DropOutput();
}

void CJavaClientConnection::SendMessage1(const char*, const char* to, LineType, const char* from,
                                         const char* text, const char* colour, const UserRef& user,
                                         const RoomRef& room, const char*) {
  try {
    std::string sender = Cut(from, 48);
    if (sender.empty() || text == nullptr || *text == '\0') return;
    UserRef receiver = Receiver(user, room);
    if (receiver && receiver->IsIgnored(sender.c_str())) return;

    CleanName(sender);
    CleanForAttribute(sender);
    std::string shade = CheckedColour(colour);
    std::string addressee = Cut(to, 98);
    CleanPublicAddressee(addressee);
    CleanForAttribute(addressee);
    std::string toName;
    bool hasToName = NamePart(addressee.substr(0, 48), toName);
    std::string toLabel = hasToName && !toName.empty() ? toName : kEverybody;

    CLockGuard guard(lock_);
    if (!guard || !ServesUnderLock(receiver)) return;
    const size_t lineStart = output_.Length();
    int mark = 0;
    if (receiver) {
      std::string me = receiver->GetName();
      if (hasToName && me == toName) mark = 1;
      if (me == sender) mark = 2;
    }
    if (std::strstr(text, kTalkTopic) != nullptr) {
      output_.AppendList({"<font class=\"message\" color=", shade.c_str(), ">"});
    } else {
      if (mark == 0)
        output_.AppendList({"<font class=\"message\" color=\"#000000\">", kChoose, sender.c_str(),
                            "\"); target=form>", sender.c_str()});
      else
        output_.AppendList({"<font class=\"message\" color=", shade.c_str(),
                            mark == 2 ? ">→" : ">←", kChoose, sender.c_str(), "\"); target=form>",
                            sender.c_str()});
      output_.AppendList({"</A> 对 ", kChoose, hasToName ? toName.c_str() : nullptr});
      output_.AppendList({"\"); \" \" target=form>", toLabel.c_str()});
    }
    output_.AppendList({"</A>", text, "</font><br>"});
    if (mark != 0) AppendSelfWordCopy(lineStart);
    EndLine();
  } catch (...) {
    ConsoleLine("catch in SendMessage1\n");
  }
}

void CJavaClientConnection::SendMessage2(LineType type, const char* from, const char* text,
                                         const char* colour, const UserRef& user,
                                         const RoomRef& room, const char* to) {
  try {
    // A type-6 from is the server's own text (scripts, links) and is kept whole.
    std::string sender = type == kLineNotice ? Cut(from, SIZE_MAX) : Cut(from, 148);
    if (sender.empty() || text == nullptr || *text == '\0') return;
    UserRef receiver = Receiver(user, room);
    std::string senderName;
    if (receiver && NamePart(sender.substr(0, 48), senderName) &&
        receiver->IsIgnored(senderName.c_str()))
      return;

    switch (type) {
      case kLineWhisper: {
        CleanName(sender);
        CleanForAttribute(sender);
        std::string shade = CheckedColour(colour);
        std::string addressee = Cut(to, 48);
        CleanAddressee(addressee);
        CleanForAttribute(addressee);
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        const size_t lineStart = output_.Length();
        std::string fromName, toName;
        bool hasFrom = NamePart(sender, fromName);
        bool hasTo = NamePart(addressee, toName);
        int mark = 0;
        if (receiver) {
          std::string me = receiver->GetName();
          if (hasFrom && me == fromName) mark = 1;
          if (hasTo && me == toName) mark = 2;
        }
        const char* f = hasFrom ? fromName.c_str() : nullptr;
        const char* t = hasTo ? toName.c_str() : nullptr;
        if (std::strstr(text, kTalkTopic) != nullptr) {
          output_.Append("<font class=\"message\">");
        } else {
          output_.AppendList({"<div ><font class=\"message\" color=", shade.c_str(), " >悄悄话 ",
                              kChoose, f, "\"); target=form>"});
          output_.AppendList({f});
          output_.AppendList({"</A> 对 ", kChoose, t});
          output_.AppendList({"\"); target=form>", t, "</a>"});
        }
        output_.AppendList({text, "</font></div>"});
        if (mark != 0) AppendSelfWordCopy(lineStart);
        EndLine();
        break;
      }
      case kLineNotice: {
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        output_.AppendList({sender.c_str(), text});
        EndLine();
        break;
      }
      case kLineRoomEvent: {
        CleanName(sender);
        CleanForAttribute(sender);
        std::string fromName;
        const char* f = NamePart(sender, fromName) ? fromName.c_str() : nullptr;
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        output_.AppendList({"<div align=\"LEFT\">", "<font class=\"sysmessage\">系统公告: ",
                            "<a href=javascript:parent.choose('", f, "'); target=form>"});
        output_.AppendList({f, "</A>", "&nbsp;", text, "</font>", "</div>\n"});
        EndLine();
        break;
      }
      case kLinePage: {
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        output_.Append(text);
        EndLine();
        break;
      }
      default: {
        CleanName(sender);
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        output_.AppendList({"<div align=\"LEFT\"><font class=\"message\">", sender.c_str(), text,
                            "</font></div>\n"});
        EndLine();
        break;
      }
    }
  } catch (...) {
    ConsoleLine("catch in SendMessage2\n");
  }
}
