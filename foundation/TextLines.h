// Reading a text file line by line with a bound on the bytes taken at a time.
#pragma once

#include <cstddef>
#include <functional>

// Reads the text file at path and calls onLine(line, length) for every line, with its
// '\n' and then one '\r' before that removed; line is terminated and valid only during
// the call. A line is read the way fgets reads into a buffer of bufferBytes bytes: a
// piece holds at most bufferBytes - 1 bytes (its '\n' included), so a longer line
// arrives as several lines, and a NUL byte ends its piece. Returns false when path is
// absent or the file cannot be opened (onLine is then never called). REQUIRES
// bufferBytes >= 2. Safe from any thread; an exception from onLine passes through (the
// file is closed).
bool ForEachTextLine(const char* path, int bufferBytes,
                     const std::function<void(const char* line, size_t length)>& onLine);
