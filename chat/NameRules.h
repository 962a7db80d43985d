// The rules for names and typed words, one place for pages and commands alike: the bytes
// that names may not hold (logon and account names, room names, the names of manager
// entries), the addressee that stands for everybody, and the cleaning of typed words.
// Pages and commands test and clean through these functions only, so every path that
// makes a name refuses the same bytes.
//
// No name holds a byte below 0x20: a line feed in a name would split the line of a
// record file (managerlist.txt, the logs) that names it, and a form feed or other
// control byte ends an unquoted attribute in other users' pages. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

// True when text holds a byte below 0x20.
bool HasControlByte(std::string_view text);

// True when name holds none of the refused bytes of a logon name (any length): the
// control bytes, blank, DEL, 0x80, 0xFF, ':', '<', '>', '&', '\'', '"' and '\\' (a name
// stands inside javascript:parent.choose('…') links and "…" attributes of other users'
// pages; in an attribute a character reference such as "&#39;" would be read as the
// quote it names). False for nullptr.
bool HasNoRefusedNameByte(const char* name);
// Not empty, at most 20 bytes, and no refused byte of a logon name.
bool IsAcceptableUserName(const char* name);

// True when name holds none of the bytes a room name may not hold: the control bytes,
// blank, ':', '<', '>', '=', ';', '#', '%', '&', '/', '\\', '*', '?', '"', '|', '\''.
// False for nullptr.
bool HasNoRefusedRoomByte(const char* name);

// The addressee that stands for everybody; no account may be named so.
extern const char kEverybody[];  // "大家"

// The length of the numeric character reference at the start of text, as a browser
// sends a character that the page's encoding lacks (an emoji, Korean, many Latin
// letters): "&#", 1 to 7 decimal digits and ";", naming a Unicode scalar value (at most
// 0x10FFFF, no surrogate) that is not a control character (below 0x20, 0x7F to 0x9F).
// 0 when text does not begin with one. Such a reference shows as its character wherever
// it stands in markup text or inside a script string, never as markup.
size_t CharRefLength(std::string_view text);

// The HTML character reference for c: & < > " ' always; with scriptSafe also '\\', CR
// and LF, which end or break a quoted script string. nullptr when c stands as itself.
const char* HtmlReference(char c, bool scriptSafe);
// text with every byte that reference(c) names replaced by that text; with keepCharRefs
// a character reference already in text (CharRefLength) stays as it is. Pure.
template <class Reference>
std::string ReplaceByReferences(std::string_view text, bool keepCharRefs, Reference reference) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && keepCharRefs) {
      if (size_t n = CharRefLength(text.substr(i))) {
        out.append(text.substr(i, n));
        i += n - 1;
        continue;
      }
    }
    if (const char* ref = reference(text[i]))
      out += ref;
    else
      out += text[i];
  }
  return out;
}

// Cleaning of typed words: '<' -> '(', '>' -> ')', '%' -> '$', '&' -> '-', 0x05 and
// 0x06 -> '-'; with quotes also '\'' and '"' -> '-'. With keepCharRefs the '&' of a
// reference that CharRefLength accepts stays, so the character shows as itself.
void CleanTyped(std::string& s, bool quotes, bool keepCharRefs = false);
// '<' -> '(' and '>' -> ')': a typed word echoed into a line that every user of a room
// receives can carry no markup. Real user names never hold either byte.
std::string NoMarkup(std::string s);
