/*
 * Prints diagnostics to stdout, flushing after each call, and makes foreign text printable.
 */
#include "foundation/Console.h"

#include <cstdio>

void ConsoleLine(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void CatchLine(const char* name) {
  std::printf("catch in %s\n", name);
  std::fflush(stdout);
}

std::string ConsoleEscaped(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || b == '\\') {
      out += "\\x";
      // The two halves of the byte index the digits: a line feed, 10, gives 0 and 10, hence \x0A.
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}
