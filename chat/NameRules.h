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
// control bytes, blank, DEL, 0x80, 0xFF, ':', '<', '>', '\'', '"' and '\\' (a name
// stands inside javascript:parent.choose('…') links and "…" attributes of other users'
// pages). False for nullptr.
bool HasNoRefusedNameByte(const char* name);
// Not empty, at most 20 bytes, and no refused byte of a logon name.
bool IsAcceptableUserName(const char* name);

// True when name holds none of the bytes a room name may not hold: the control bytes,
// blank, ':', '<', '>', '=', ';', '#', '%', '&', '/', '\\', '*', '?', '"', '|', '\''.
// False for nullptr.
bool HasNoRefusedRoomByte(const char* name);

// The addressee that stands for everybody; no account may be named so.
extern const char kEverybody[];  // "大家"

// Cleaning of typed words: '<' -> '(', '>' -> ')', '%' -> '$', '&' -> '-', 0x05 and
// 0x06 -> '-'; with quotes also '\'' and '"' -> '-'.
void CleanTyped(std::string& s, bool quotes);
// '<' -> '(' and '>' -> ')': a typed word echoed into a line that every user of a room
// receives can carry no markup. Real user names never hold either byte.
std::string NoMarkup(std::string s);
