// Site files in responses.
#pragma once

#include <string>

class CTextBuffer;

// The text that marks an image response inside a response text.
extern const char kImageMarker[];  // "This is a gif file="

// Appends a site file (every piece of at most 2047 bytes followed by CR LF) and returns
// 1; a name containing ".gif" or ".jpg" appends the image marker instead and returns 0.
// An absolute name is opened as given, any other under [path] current. A missing file
// appends nothing and returns 0.
int IncludeFile(const char* name, CTextBuffer& buffer);

// Where IncludeFile opens a text file of that name: the name itself when it is absolute
// (starts with '/'), else [path] current + '/' + name. "" for an absent or empty name.
// Callers that test for a file before including it test this path.
std::string IncludeFilePath(const char* name);

// True when IncludeFilePath(name) is a regular file that IncludeFile can open.
bool IncludeFileExists(const char* name);

// Reads a regular file whole, as bytes. False when it is missing or not a regular file.
bool ReadWholeFile(const std::string& path, std::string& content);
