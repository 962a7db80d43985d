// The fragments that SendMessage1 and SendMessage2 append to a push connection's
// output: chat lines as HTML, the scroll script and the copy into the selfword frame.
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Settings.h"
#include "push/JavaClientConnection.h"

namespace {
const char kScroll[] = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";
const char kChoose[] = "<a href=javascript:parent.choose(\"";
const char kEverybody[] = "大家";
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

// Names and colours also stand as bare attribute values, names inside the script
// string of a parent.choose link: a blank or control byte would end the value, a quote
// or a backslash the string. Such bytes become '-' (names and colours never hold them).
void CleanForAttribute(std::string& s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '\\') c = '-';
}

std::string CheckedColour(const char* colour) {
  if (colour == nullptr) return "#000000";
  std::string c = colour;
  CleanName(c);
  if (c.find("size") != std::string::npos || c.find("SIZE") != std::string::npos) return "#000000";
  CleanForAttribute(c);
  return c;
}

// The text up to its first ':'. Absent (false) when the text is empty or holds only
// colons: a segment that would show it ends there.
bool NamePart(const std::string& text, std::string& part) {
  if (text.find_first_not_of(':') == std::string::npos) return false;
  part = text.substr(0, text.find(':'));
  return true;
}

void Fail(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}
}  // namespace

UserRef CJavaClientConnection::Receiver(const UserRef& user, const RoomRef& room) {
  if (user) return user;
  if (room)
    return room->Users().FindUserSession(GetSessionKey().c_str(), GetSetting("general", "nodeid"));
  return nullptr;
}

bool CJavaClientConnection::ServesUnderLock(const UserRef& receiver) const {
  // A walk may have chosen this entry just before it was recycled and handed to
  // another browser: nothing is appended unless it still serves the receiver.
  if (!InUse()) return false;
  return !receiver || receiver->GetKey() == GetSessionKey();
}

void CJavaClientConnection::AppendSelfWordCopy() {
  std::string pending = output_.CStr();
  output_.AppendList({"<script language=\"javascript\">\r\nparent.selfword.document.write('",
                      pending.c_str(), "');\r\n",
                      "parent.selfword.document.write('<script language=\"javascript\">",
                      "self.scrollBy(0,100)<\\/script>');\r\n", "</script>\r\n"});
}

void CJavaClientConnection::SendMessage1(const char*, const char* to, int, const char* from,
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
    if (mark != 0) AppendSelfWordCopy();
    output_.Append(kScroll);
  } catch (...) {
    Fail("catch in SendMessage1\n");
  }
}

void CJavaClientConnection::SendMessage2(int type, const char* from, const char* text,
                                         const char* colour, const UserRef& user,
                                         const RoomRef& room, const char* to) {
  try {
    // A type-6 from is the server's own text (scripts, links) and is kept whole.
    std::string sender = type == 6 ? Cut(from, SIZE_MAX) : Cut(from, 148);
    if (sender.empty() || text == nullptr || *text == '\0') return;
    UserRef receiver = Receiver(user, room);
    std::string senderName;
    if (receiver && NamePart(sender.substr(0, 48), senderName) &&
        receiver->IsIgnored(senderName.c_str()))
      return;

    switch (type) {
      case 4: {
        CleanName(sender);
        CleanForAttribute(sender);
        std::string shade = CheckedColour(colour);
        std::string addressee = Cut(to, 48);
        CleanAddressee(addressee);
        CleanForAttribute(addressee);
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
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
        if (mark != 0) AppendSelfWordCopy();
        output_.Append(kScroll);
        break;
      }
      case 6: {
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        output_.AppendList({sender.c_str(), text, kScroll});
        break;
      }
      case 8: {
        CleanName(sender);
        CleanForAttribute(sender);
        std::string fromName;
        const char* f = NamePart(sender, fromName) ? fromName.c_str() : nullptr;
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        output_.AppendList({"<div align=\"LEFT\">", "<font class=\"sysmessage\">系统公告: ",
                            "<a href=javascript:parent.choose('", f, "'); target=form>"});
        output_.AppendList({f, "</A>", "&nbsp;", text, "</font>", "</div>\n"});
        output_.Append(kScroll);
        break;
      }
      case 14: {
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        output_.AppendList({text, kScroll});
        break;
      }
      default: {
        CleanName(sender);
        CLockGuard guard(lock_);
        if (!guard || !ServesUnderLock(receiver)) return;
        output_.AppendList({"<div align=\"LEFT\"><font class=\"message\">", sender.c_str(), text,
                            "</font></div>\n", kScroll});
        break;
      }
    }
  } catch (...) {
    Fail("catch in SendMessage2\n");
  }
}
