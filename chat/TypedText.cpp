#include "chat/TypedText.h"

#include <cctype>

#include "chat/NameRules.h"

namespace {

// As typed, a byte shows as itself unless markup, a script string or a node record
// would read it: the references of HtmlReference, the backslash too, and the record's
// separators 0x05 and 0x06 as '-'.
const char* Reference(char c) {
  if (c == '\x05' || c == '\x06') return "-";
  if (c == '\\') return "&#92;";
  return HtmlReference(c, false);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

bool EndsAddress(unsigned char c) {
  return c <= ' ' || c > 0x7e || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\';
}

bool IsTrailingPunctuation(char c) {
  switch (c) {
    case '.':
    case ',':
    case ';':
    case ':':
    case '!':
    case '?':
    case ')':
    case ']':
      return true;
    default:
      return false;
  }
}

// One part of the text without addresses, by the rules.
std::string Shown(std::string_view part, const TypedRules& rules) {
  if (rules.keepTyped) return EscapeTyped(part, rules.keepCharRefs);
  std::string cleaned(part);
  CleanTyped(cleaned, rules.quotes, rules.keepCharRefs);
  return cleaned;
}

}  // namespace

std::string EscapeTyped(std::string_view typed, bool keepCharRefs) {
  return ReplaceByReferences(typed, keepCharRefs, Reference);
}

size_t WebAddressLength(std::string_view text) {
  size_t scheme = StartsWithNoCase(text, "http://")    ? 7
                  : StartsWithNoCase(text, "https://") ? 8
                                                       : 0;
  if (scheme == 0) return 0;
  size_t end = scheme;
  while (end < text.size() && !EndsAddress(static_cast<unsigned char>(text[end]))) ++end;
  while (end > scheme && IsTrailingPunctuation(text[end - 1])) --end;
  return end > scheme ? end : 0;
}

std::string ShownTyped(std::string_view typed, const TypedRules& rules) {
  if (!rules.links) return Shown(typed, rules);
  std::string out;
  size_t plain = 0;  // start of the text not yet shown
  for (size_t i = 0; i < typed.size(); ++i) {
    // An address begins at the start or after a byte that cannot be part of one, so
    // "xhttp://" is no link. A GB2312 character may come right before it.
    if (i > 0 && std::isalnum(static_cast<unsigned char>(typed[i - 1]))) continue;
    size_t n = WebAddressLength(typed.substr(i));
    if (n == 0) continue;
    out += Shown(typed.substr(plain, i - plain), rules);
    std::string address = Shown(typed.substr(i, n), rules);
    // The cleaning leaves no quote or markup byte; the escape makes the attribute safe
    // whatever the cleaning left.
    std::string attribute = rules.keepTyped ? address : EscapeTyped(address, false);
    out += "<a href=\"" + attribute + "\" target=\"_blank\" rel=\"noopener noreferrer\">" +
           address + "</a>";
    i += n - 1;
    plain = i + 1;
  }
  out += Shown(typed.substr(plain), rules);
  return out;
}
