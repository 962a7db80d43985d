#include "frontend/HtmlEscape.h"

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

std::string Escape(const char* text, bool scriptSafe) {
  std::string out;
  if (text == nullptr) return out;
  for (const char* p = text; *p; ++p) {
    const char* reference = Reference(*p, scriptSafe);
    if (reference != nullptr)
      out += reference;
    else
      out += *p;
  }
  return out;
}

}  // namespace

std::string HtmlEscape(const char* text) { return Escape(text, false); }

std::string ScriptSafeHtmlEscape(const char* text) { return Escape(text, true); }
