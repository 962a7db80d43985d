// Escaping of request text that a page echoes inside its markup.
#pragma once

#include <string>

// text with '&', '<', '>', '"' and '\'' written as character references, so an echoed
// field shows as text and never runs as markup. GB2312 bytes pass unchanged (their
// second bytes are never ASCII). An absent text gives "". Pure; safe from any thread.
std::string HtmlEscape(const char* text);
// As HtmlEscape, but the '&' of a numeric character reference that CharRefLength
// (chat/NameRules.h) accepts stays, so the character it names shows as itself.
std::string HtmlEscapeKeepingCharRefs(const char* text);

// As HtmlEscape, and '\\', CR and LF written as character references too, so the text
// can also stand inside a quoted script string. Pure; safe from any thread.
std::string ScriptSafeHtmlEscape(const char* text);
