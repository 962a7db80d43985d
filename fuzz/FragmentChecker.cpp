#include "fuzz/FragmentChecker.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Tags and attributes that fragments are made of. The public line's link to its
// addressee carries `" "`, which a browser reads as two attributes named '"'.
const char* const kTags[] = {"a", "font", "div", "br", "script"};
const char* const kAttributes[] = {"class", "color",    "href", "target",
                                   "align", "language", "rel",  "\""};

// The statements of the server's scripts, blanks left out, each string literal as '$'.
const char kScroll[] = "self.scrollBy(0,100);";
const char kScrollInWrite[] = "self.scrollBy(0,100)";
const char kWrite[] = "parent.selfword.document.write($);";
const char kChoose[] = "parent.choose($);";

constexpr int kMaxDepth = 8;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool OneOf(const std::string& s, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s == list[i]) return true;
  return false;
}

std::string Where(const std::string& html, size_t at) {
  size_t from = at > 40 ? at - 40 : 0;
  return " at " + std::to_string(at) + ": ..." + html.substr(from, 80) + "...";
}

void AppendUtf8(std::string& out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | ((code >> 12) & 0x0F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Character references of an attribute value, as a browser resolves them.
std::string DecodeReferences(const std::string& value) {
  static const struct {
    const char* name;
    char c;
  } kNamed[] = {{"amp", '&'},   {"quot", '"'},  {"apos", '\''},   {"lt", '<'},   {"gt", '>'},
                {"sol", '/'},   {"bsol", '\\'}, {"lpar", '('},    {"rpar", ')'}, {"semi", ';'},
                {"colon", ':'}, {"Tab", '\t'},  {"NewLine", '\n'}};
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    size_t j = i + 1;
    if (j < value.size() && value[j] == '#') {
      bool hex = j + 1 < value.size() && (value[j + 1] == 'x' || value[j + 1] == 'X');
      size_t k = j + (hex ? 2 : 1);
      size_t digits = k;
      while (digits < value.size() &&
             (hex ? std::isxdigit(static_cast<unsigned char>(value[digits]))
                  : std::isdigit(static_cast<unsigned char>(value[digits]))))
        ++digits;
      if (digits > k) {
        unsigned long code =
            std::strtoul(value.substr(k, digits - k).c_str(), nullptr, hex ? 16 : 10);
        AppendUtf8(out, code > 0x10FFFF ? 0xFFFD : code);
        i = digits < value.size() && value[digits] == ';' ? digits : digits - 1;
        continue;
      }
    } else {
      bool matched = false;
      for (const auto& n : kNamed) {
        size_t len = std::strlen(n.name);
        if (value.compare(j, len, n.name) == 0 && j + len < value.size() && value[j + len] == ';') {
          out += n.c;
          i = j + len;
          matched = true;
          break;
        }
      }
      if (matched) continue;
      // The old references also resolve without their ';', unless a letter, a digit
      // or '=' follows.
      static const struct {
        const char* name;
        char c;
      } kLegacy[] = {{"amp", '&'}, {"quot", '"'}, {"lt", '<'}, {"gt", '>'}};
      for (const auto& n : kLegacy) {
        size_t len = std::strlen(n.name);
        size_t after = j + len;
        if (value.compare(j, len, n.name) == 0 &&
            (after >= value.size() ||
             (!std::isalnum(static_cast<unsigned char>(value[after])) && value[after] != '='))) {
          out += n.c;
          i = after - 1;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    out += '&';
  }
  return out;
}

// %XY of a javascript: URL, decoded before the browser runs it.
std::string DecodePercent(const std::string& url) {
  std::string out;
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() &&
        std::isxdigit(static_cast<unsigned char>(url[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(url[i + 2]))) {
      out += static_cast<char>(std::strtol(url.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

// Reads script code: the code outside string literals with blanks left out, each
// literal as '$' and each comment as '#', and the decoded literals. False (with why) when a literal
// does not close on its line.
bool ReadScript(const std::string& code, std::string& shape, std::vector<std::string>& strings,
                std::string& why) {
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '\'' || c == '"' || c == '`') {
      std::string s;
      size_t j = i + 1;
      for (;; ++j) {
        if (j >= code.size()) {
          why = "a script string left open";
          return false;
        }
        char d = code[j];
        if (d == c) break;
        if (c != '`' && (d == '\n' || d == '\r')) {
          why = "a line end inside a script string";
          return false;
        }
        if (d != '\\') {
          s += d;
          continue;
        }
        if (++j >= code.size()) {
          why = "a script string left open";
          return false;
        }
        char e = code[j];
        switch (e) {
          case 'n':
            s += '\n';
            break;
          case 'r':
            s += '\r';
            break;
          case 't':
            s += '\t';
            break;
          case 'b':
            s += '\b';
            break;
          case 'f':
            s += '\f';
            break;
          case 'v':
            s += '\v';
            break;
          case '0':
            s += '\0';
            break;
          case '\r':
            if (j + 1 < code.size() && code[j + 1] == '\n') ++j;
            break;
          case '\n':
            break;  // a line continuation
          case 'x':
          case 'u': {
            size_t n = e == 'x' ? 2 : 4;
            if (j + n >= code.size()) {
              why = "a script string left open";
              return false;
            }
            AppendUtf8(s, std::strtoul(code.substr(j + 1, n).c_str(), nullptr, 16));
            j += n;
            break;
          }
          default:
            s += e;
        }
      }
      strings.push_back(s);
      shape += '$';
      i = j;
    } else if (c == '/' && i + 1 < code.size() && (code[i + 1] == '/' || code[i + 1] == '*')) {
      // A comment: the server writes none, so it shows in the shape as '#'.
      size_t close = code[i + 1] == '/' ? code.find_first_of("\r\n", i) : code.find("*/", i + 2);
      i = close == std::string::npos ? code.size() : close + (code[i + 1] == '/' ? 0 : 1);
      shape += '#';
    } else if (!IsHtmlSpace(c)) {
      shape += c;
    }
  }
  return true;
}

// One statement shape repeated at least once.
bool Repeats(const std::string& shape, const std::string& statement) {
  if (shape.empty() || shape.size() % statement.size() != 0) return false;
  for (size_t i = 0; i < shape.size(); i += statement.size())
    if (shape.compare(i, statement.size(), statement) != 0) return false;
  return true;
}

std::string Check(const std::string& html, int depth);

// The body of a script element.
std::string CheckScript(const std::string& body, int depth) {
  if (body.find("<!--") != std::string::npos) return "a comment opener inside a script";
  std::string shape, why;
  std::vector<std::string> strings;
  if (!ReadScript(body, shape, strings, why)) return why;
  if (shape == kScroll || shape == kScrollInWrite) return "";
  if (!Repeats(shape, kWrite)) return "a script that is not the server's: " + shape;
  std::string written;
  for (const std::string& s : strings) written += s;
  if (depth >= kMaxDepth) return "scripts nested too deep";
  std::string inner = Check(written, depth + 1);
  return inner.empty() ? "" : "in the selfword copy: " + inner;
}

std::string CheckAttribute(const std::string& name, const std::string& value) {
  if (!OneOf(name, kAttributes, sizeof kAttributes / sizeof *kAttributes))
    return "an attribute the server does not write: " + name;
  if (name != "href") return "";
  std::string url = DecodeReferences(value);
  size_t start = 0;
  while (start < url.size() &&
         (IsHtmlSpace(url[start]) || static_cast<unsigned char>(url[start]) < 0x20))
    ++start;
  // A web address of a line ([text] links): http or https, and nothing that ends one.
  if (start == 0 &&
      (Lower(url.substr(0, 7)) == "http://" || Lower(url.substr(0, 8)) == "https://")) {
    for (char c : url)
      if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' ||
          c == '\\')
        return "a web address with a byte that ends it: " + url;
    return "";
  }
  if (Lower(url.substr(start, 11)) != "javascript:")
    return "a link that is not the server's: " + url;
  std::string shape, why;
  std::vector<std::string> strings;
  if (!ReadScript(DecodePercent(url.substr(start + 11)), shape, strings, why))
    return why + " in a link: " + url;
  if (shape != kChoose) return "a link script that is not the server's: " + url;
  return "";
}

bool InRange(unsigned char b, unsigned char low, unsigned char high) {
  return b >= low && b <= high;
}

// A GB2312 page is decoded as GBK (gb18030) before it is read: a lead byte and a valid
// trail byte are one character, and a trail byte may be '\\' or a letter; two digits
// after leads make a four-byte character; a lead before any other byte is a character
// of its own, and that byte is read again. Only ASCII shapes the markup, so every other
// character becomes one byte 0x80.
std::string DecodeGbk(const std::string& bytes) {
  std::string out;
  const size_t n = bytes.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    out += '\x80';
    if (!InRange(c, 0x81, 0xfe) || i + 1 >= n) continue;
    unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
    if (InRange(second, 0x40, 0x7e) || InRange(second, 0x80, 0xfe)) {
      ++i;
    } else if (InRange(second, 0x30, 0x39) && i + 3 < n &&
               InRange(static_cast<unsigned char>(bytes[i + 2]), 0x81, 0xfe) &&
               InRange(static_cast<unsigned char>(bytes[i + 3]), 0x30, 0x39)) {
      i += 3;
    }
  }
  return out;
}

// The tokenizer. depth counts selfword copies within selfword copies.
std::string Check(const std::string& html, int depth) {
  size_t i = 0;
  const size_t n = html.size();
  while (i < n) {
    if (html[i] != '<') {
      ++i;
      continue;
    }
    size_t open = i;
    bool end = i + 1 < n && html[i + 1] == '/';
    size_t nameStart = i + (end ? 2 : 1);
    if (nameStart < n && html[nameStart] == '!')
      return "a comment or declaration" + Where(html, open);
    if (nameStart >= n || !std::isalpha(static_cast<unsigned char>(html[nameStart]))) {
      if (nameStart >= n && end) return "a tag left open" + Where(html, open);
      ++i;  // a '<' that opens nothing is text
      continue;
    }
    size_t p = nameStart;
    while (p < n && !IsHtmlSpace(html[p]) && html[p] != '/' && html[p] != '>') ++p;
    std::string name = Lower(html.substr(nameStart, p - nameStart));
    if (!OneOf(name, kTags, sizeof kTags / sizeof *kTags))
      return "a tag the server does not write: <" + std::string(end ? "/" : "") + name + ">" +
             Where(html, open);

    // Attributes, up to the '>' that closes the tag. A web address link opens a new
    // window and tells it nothing: target="_blank" and rel="noopener noreferrer".
    bool closed = false;
    bool webLink = false, blank = false, noOpener = false;
    while (p < n) {
      char c = html[p];
      if (IsHtmlSpace(c) || c == '/') {
        ++p;
        continue;
      }
      if (c == '>') {
        closed = true;
        ++p;
        break;
      }
      size_t a = p++;
      while (p < n && !IsHtmlSpace(html[p]) && html[p] != '/' && html[p] != '>' && html[p] != '=')
        ++p;
      std::string attribute = Lower(html.substr(a, p - a));
      while (p < n && IsHtmlSpace(html[p])) ++p;
      std::string value;
      if (p < n && html[p] == '=') {
        ++p;
        while (p < n && IsHtmlSpace(html[p])) ++p;
        if (p < n && (html[p] == '"' || html[p] == '\'')) {
          size_t close = html.find(html[p], p + 1);
          if (close == std::string::npos) return "an attribute quote left open" + Where(html, p);
          value = html.substr(p + 1, close - p - 1);
          p = close + 1;
        } else {
          size_t v = p;
          while (p < n && !IsHtmlSpace(html[p]) && html[p] != '>') ++p;
          value = html.substr(v, p - v);
        }
      }
      if (end) continue;  // attributes of an end tag mean nothing
      std::string why = CheckAttribute(attribute, value);
      if (!why.empty()) return why + Where(html, a);
      if (attribute == "href") webLink = Lower(value.substr(0, 4)) == "http";
      if (attribute == "target") blank = value == "_blank";
      if (attribute == "rel") noOpener = value == "noopener noreferrer";
    }
    if (!closed) return "a tag left open" + Where(html, open);
    if (webLink && (name != "a" || !blank || !noOpener))
      return "a link that is not the server's: a web address without target=\"_blank\" and "
             "rel=\"noopener noreferrer\"" +
             Where(html, open);
    i = p;

    if (name == "script" && !end) {
      // The element ends at the first "</script" followed by a blank, '/' or '>'.
      size_t at = i;
      size_t close = std::string::npos;
      std::string lower = Lower(html);
      while ((at = lower.find("</script", at)) != std::string::npos) {
        size_t after = at + 8;
        if (after < n && (IsHtmlSpace(html[after]) || html[after] == '/' || html[after] == '>')) {
          close = at;
          break;
        }
        if (after >= n) break;
        at = after;
      }
      if (close == std::string::npos) return "a script left open" + Where(html, open);
      std::string why = CheckScript(html.substr(i, close - i), depth);
      if (!why.empty()) return why + Where(html, i);
      i = close;  // the end tag is read as a tag
    }
  }
  return "";
}
}  // namespace

std::string CheckFragment(const std::string& html) { return Check(DecodeGbk(html), 0); }
