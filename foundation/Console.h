// Console lines: the server's only diagnostics. Each line goes out whole and at once
// (stdout, flushed), so lines of different threads do not mix. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

// Prints text exactly as given.
void ConsoleLine(const char* text);
// Prints "catch in " + name + "\n": the line of an operation that caught a failure.
void CatchLine(const char* name);
// text with every control byte (below 0x20, 0x7F) and '\' written as \xNN, so text
// from the network cannot end a console line or forge the next one.
std::string ConsoleEscaped(std::string_view text);
