// Console lines: the server's only diagnostics. Each line goes out whole and at once
// (stdout, flushed), so lines of different threads do not mix. Safe from any thread.
#pragma once

// Prints text exactly as given.
void ConsoleLine(const char* text);
// Prints "catch in " + name + "\n": the line of an operation that caught a failure.
void CatchLine(const char* name);
