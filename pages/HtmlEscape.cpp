#include "pages/HtmlEscape.h"

#include <cstring>

#include "chat/NameRules.h"

namespace {

// The reference for c, or nullptr when c stands as itself. scriptSafe adds the bytes
// that would end or break a quoted script string.
const char* Reference(char c, bool scriptSafe) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    case '\\':
      return scriptSafe ? "&#92;" : nullptr;
    case '\r':
      return scriptSafe ? "&#13;" : nullptr;
    case '\n':
      return scriptSafe ? "&#10;" : nullptr;
    default:
      return nullptr;
  }
}

std::string Escape(const char* text, bool scriptSafe, bool keepCharRefs = false) {
  std::string out;
  if (text == nullptr) return out;
  const char* end = text + std::strlen(text);
  for (const char* p = text; *p; ++p) {
    if (*p == '&' && keepCharRefs) {
      if (size_t n = CharRefLength(std::string_view(p, end - p))) {
        out.append(p, n);
        p += n - 1;
        continue;
      }
    }
    const char* reference = Reference(*p, scriptSafe);
    if (reference != nullptr)
      out += reference;
    else
      out += *p;
  }
  return out;
}

}  // namespace

std::string MarkupEscape(const char* text) { return Escape(text, false); }

std::string MarkupEscapeKeepingCharRefs(const char* text) { return Escape(text, false, true); }

std::string ScriptSafeHtmlEscape(const char* text) { return Escape(text, true); }
