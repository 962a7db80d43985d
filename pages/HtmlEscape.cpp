/*
 * Turns text into character references through one shared Escape, whose two flags decide whether
 * script-breaking characters are covered as well and whether existing numeric references stay; an
 * absent text comes back empty.
 */
#include "pages/HtmlEscape.h"

#include <cstring>

#include "chat/NameRules.h"

namespace {

std::string Escape(const char* text, bool scriptSafe, bool keepCharRefs = false) {
  if (text == nullptr) return std::string();
  return ReplaceByReferences(text, keepCharRefs,
                             [scriptSafe](char c) { return HtmlReference(c, scriptSafe); });
}

}  // namespace

std::string MarkupEscape(const char* text) { return Escape(text, false); }

std::string MarkupEscapeKeepingCharRefs(const char* text) { return Escape(text, false, true); }

std::string ScriptSafeHtmlEscape(const char* text) { return Escape(text, true); }
