// The fragments that a chat line appends to a push connection's
// output: chat lines as HTML, the scroll script and the copy into the selfword frame.
#include "push/PushFormat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include <initializer_list>

#include "chat/NameRules.h"
#include "chat/UserSession.h"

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

// Appends each text in order; an absent entry ends the segment.
void Add(std::string& out, std::initializer_list<const char*> texts) {
  for (const char* t : texts) {
    if (t == nullptr) return;
    out += t;
  }
}

// The copy C of one line (its bytes up to here) into the selfword frame, as a script
// string.
void AddSelfWordCopy(std::string& out, size_t lineStart) {
  std::string line = ScriptStringText(std::string_view(out).substr(lineStart));
  Add(out, {"<script language=\"javascript\">\r\nparent.selfword.document.write('", line.c_str(),
            "');\r\n", "parent.selfword.document.write('<script language=\"javascript\">",
            "self.scrollBy(0,100)<\\/script>');\r\n", "</script>\r\n"});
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

CPushLine CPushLine::Public(const char* to, const char* from, const char* text,
                            const char* colour) {
  CPushLine line;
  line.public_ = true;
  line.type_ = kLinePublic;
  std::string sender = Cut(from, 48);
  if (sender.empty() || text == nullptr || *text == '\0') return line;
  line.empty_ = false;
  line.text_ = text;
  line.ignoreName_ = sender;
  line.hasIgnoreName_ = true;
  CleanName(sender);
  CleanForAttribute(sender);
  line.sender_ = sender;
  line.shade_ = CheckedColour(colour);
  std::string addressee = Cut(to, 98);
  CleanPublicAddressee(addressee);
  CleanForAttribute(addressee);
  line.hasTo_ = NamePart(addressee.substr(0, 48), line.toName_);
  line.toLabel_ = line.hasTo_ && !line.toName_.empty() ? line.toName_ : kEverybody;
  line.talkTopic_ = line.text_.find(kTalkTopic) != std::string::npos;
  return line;
}

CPushLine CPushLine::Box(LineType type, const char* from, const char* text, const char* colour,
                         const char* to) {
  CPushLine line;
  line.type_ = type;
  // A type-6 from is the server's own text (scripts, links) and is kept whole.
  std::string sender = type == kLineNotice ? Cut(from, SIZE_MAX) : Cut(from, 148);
  if (sender.empty() || text == nullptr || *text == '\0') return line;
  line.empty_ = false;
  line.text_ = text;
  line.hasIgnoreName_ = NamePart(sender.substr(0, 48), line.ignoreName_);
  line.talkTopic_ = line.text_.find(kTalkTopic) != std::string::npos;
  switch (type) {
    case kLineWhisper: {
      CleanName(sender);
      CleanForAttribute(sender);
      line.shade_ = CheckedColour(colour);
      std::string addressee = Cut(to, 48);
      CleanAddressee(addressee);
      CleanForAttribute(addressee);
      line.hasFrom_ = NamePart(sender, line.fromName_);
      line.hasTo_ = NamePart(addressee, line.toName_);
      break;
    }
    case kLineNotice:
    case kLinePage:
      break;
    case kLineRoomEvent:
      CleanName(sender);
      CleanForAttribute(sender);
      line.hasFrom_ = NamePart(sender, line.fromName_);
      break;
    default:
      CleanName(sender);
      break;
  }
  line.sender_ = sender;
  return line;
}

CPushLine CPushLine::Of(const Line& line) {
  if (line.audience == Audience::kRoom) {
    if (line.speech)
      return Public(line.to.c_str(), line.from.c_str(), line.text.c_str(), line.colour.c_str());
    return Box(line.type, line.from.c_str(), line.text.c_str(), line.colour.c_str(), "");
  }
  const std::string from = line.ShownFrom();
  const std::string to = line.ShownTo();
  return Box(line.type, from.c_str(), line.text.c_str(), line.colour.c_str(), to.c_str());
}

bool CPushLine::IgnoredBy(const CUserSession& receiver) const {
  return hasIgnoreName_ && receiver.IsIgnored(ignoreName_.c_str());
}

int CPushLine::MarkFor(const CUserSession& receiver) const {
  if (empty_) return 0;
  // An empty name part names nobody (NameIs never matches an empty text).
  auto named = [&](const std::string& name) { return !name.empty() && receiver.NameIs(name.c_str()); };
  if (public_) {
    if (named(sender_)) return 2;
    return hasTo_ && named(toName_) ? 1 : 0;
  }
  if (type_ != kLineWhisper) return 0;
  if (hasTo_ && named(toName_)) return 2;
  return hasFrom_ && named(fromName_) ? 1 : 0;
}

const std::string& CPushLine::Bytes(int mark) {
  if (mark < 0 || mark > 2) mark = 0;
  if (!built_[mark]) {
    bytes_[mark].clear();
    if (!empty_) Build(mark, bytes_[mark]);
    built_[mark] = true;
  }
  return bytes_[mark];
}

void CPushLine::Build(int mark, std::string& out) const {
  const char* text = text_.c_str();
  if (public_) {
    if (talkTopic_) {
      Add(out, {"<font class=\"message\" color=", shade_.c_str(), ">"});
    } else {
      if (mark == 0)
        Add(out, {"<font class=\"message\" color=\"#000000\">", kChoose, sender_.c_str(),
                  "\"); target=form>", sender_.c_str()});
      else
        Add(out, {"<font class=\"message\" color=", shade_.c_str(), mark == 2 ? ">→" : ">←",
                  kChoose, sender_.c_str(), "\"); target=form>", sender_.c_str()});
      Add(out, {"</A> 对 ", kChoose, hasTo_ ? toName_.c_str() : nullptr});
      Add(out, {"\"); \" \" target=form>", toLabel_.c_str()});
    }
    Add(out, {"</A>", text, "</font><br>"});
    if (mark != 0) AddSelfWordCopy(out, 0);
    out += kScroll;
    return;
  }
  switch (type_) {
    case kLineWhisper: {
      const char* f = hasFrom_ ? fromName_.c_str() : nullptr;
      const char* t = hasTo_ ? toName_.c_str() : nullptr;
      if (talkTopic_) {
        out += "<font class=\"message\">";
      } else {
        Add(out, {"<div ><font class=\"message\" color=", shade_.c_str(), " >悄悄话 ", kChoose, f,
                  "\"); target=form>"});
        Add(out, {f});
        Add(out, {"</A> 对 ", kChoose, t});
        Add(out, {"\"); target=form>", t, "</a>"});
      }
      Add(out, {text, "</font></div>"});
      if (mark != 0) AddSelfWordCopy(out, 0);
      break;
    }
    case kLineNotice:
      Add(out, {sender_.c_str(), text});
      break;
    case kLineRoomEvent: {
      const char* f = hasFrom_ ? fromName_.c_str() : nullptr;
      Add(out, {"<div align=\"LEFT\">", "<font class=\"sysmessage\">系统公告: ",
                "<a href=javascript:parent.choose('", f, "'); target=form>"});
      Add(out, {f, "</A>", "&nbsp;", text, "</font>", "</div>\n"});
      break;
    }
    case kLinePage:
      out += text;
      break;
    default:
      Add(out, {"<div align=\"LEFT\"><font class=\"message\">", sender_.c_str(), text,
                "</font></div>\n"});
      break;
  }
  out += kScroll;
}
