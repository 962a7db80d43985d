// Site files in responses.
#pragma once

class CTextBuffer;

// The text that marks an image response inside a response text.
extern const char kImageMarker[];  // "This is a gif file="

// Appends a site file (every piece of at most 2047 bytes followed by CR LF) and returns
// 1; a name containing ".gif" or ".jpg" appends the image marker instead and returns 0.
// An absolute name is opened as given, any other under [path] current. A missing file
// appends nothing and returns 0.
int IncludeFile(const char* name, CTextBuffer& buffer);
