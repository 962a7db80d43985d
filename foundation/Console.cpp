/*
 * Writes diagnostic lines to standard output and flushes after each one.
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
