// Escaping of request text that a page echoes inside its markup.
#pragma once

#include <string>

// text with '&', '<', '>', '"' and '\'' written as character references, so an echoed
// field shows as text and never runs as markup; not safe inside a script string. GB2312 bytes pass
// unchanged (their second bytes are never ASCII). An absent text gives "". Pure; safe from any
// thread.
std::string MarkupEscape(const char* text);
// As MarkupEscape, but the '&' of a numeric character reference that CharRefLength
// (chat/NameRules.h) accepts stays, so the character it names shows as itself.
std::string MarkupEscapeKeepingCharRefs(const char* text);

// As MarkupEscape, and '\\', CR and LF written as character references too, so the text
// can also stand inside a quoted script string. Pure; safe from any thread.
std::string ScriptSafeHtmlEscape(const char* text);
