// Site files in responses.
#pragma once

#include <string>

class CTextBuffer;

// An image that a response names: the connection sends this file, behind its own
// header, in place of the response text. Only IncludeFile sets it; no response text
// can ask for a file.
struct CImageFile {
  bool wanted = false;  // an image name was included into the response
  std::string path;     // the file to send; empty when the name was refused
};

// Appends a site file (every piece of at most 2047 bytes followed by CR LF) and returns
// 1. An absolute name is opened as given, any other under [path] current. A missing
// file appends nothing and returns 0. When image is given, a relative name containing
// ".gif" or ".jpg" is recorded there (ImageFilePath) and nothing is appended (0);
// without it every name is a text file.
int IncludeFile(const char* name, CTextBuffer& buffer, CImageFile* image = nullptr);

// The file that an image name stands for: [path] current (at most 140 bytes), '/' and
// the name (at most 100 bytes). "" for an empty name and for one that starts with '/',
// holds ':' or has a ".." segment, so no name reaches outside the site.
std::string ImageFilePath(const char* name);

// Where IncludeFile opens a text file of that name: the name itself when it is absolute
// (starts with '/'), else [path] current + '/' + name. "" for an absent or empty name.
// Callers that test for a file before including it test this path.
std::string IncludeFilePath(const char* name);

// True when IncludeFilePath(name) is a regular file that IncludeFile can open.
bool IncludeFileExists(const char* name);

// Reads a regular file whole, as bytes. False when it is missing or not a regular file.
bool ReadWholeFile(const std::string& path, std::string& content);
