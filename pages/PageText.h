// Text pieces and small checks shared by the logon, frameset and room pages.
#pragma once

#include <string>

#include "frontend/HtmlEscape.h"

namespace pagetext {

// The extra header line of every generated page.
inline constexpr char kNoCache[] = "Pragma: no-cache\r\n";

// The pop-up window script, open: "<script LANGUAGE=javascript>" and the function
// popwin(str,str1) that opens a full-screen window; the caller closes the script.
extern const char kPopupScript[];

// [general] nodeid.
const char* NodeId();

// True when text is absent or empty.
inline bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// True when name is acceptable as a logon name: not empty, at most 20 bytes, and none of
// blank, TAB, DEL, 0x80, 0xFF, ':', '<', '>', '\'', '"' or '\\' (a name stands inside
// javascript:parent.choose('…') links and "…" attributes of other users' pages).
bool IsAcceptableUserName(const char* name);
// True when name holds none of the refused bytes of IsAcceptableUserName (any length).
bool HasNoRefusedNameByte(const char* name);

// True when name holds none of the bytes a room name may not hold: blank, TAB, ':', '<',
// '>', '=', ';', '#', '%', '&', 0x05, 0x06, '/', '\\', '*', '?', '"', '|', '\''.
bool HasNoRefusedRoomByte(const char* name);

// text with &, <, >, ", ', \\, CR and LF written as character references, so it can
// stand as markup text, inside a quoted attribute or inside a quoted script string
// (the pages' name for ScriptSafeHtmlEscape).
inline std::string HtmlEscape(const char* text) { return ScriptSafeHtmlEscape(text); }

}  // namespace pagetext
