// The page skeleton writers shared by every page handler.
#pragma once

class CTextBuffer;

// "HTTP/1.0 200 OK", the GB2312 content type, the extra header lines (none when
// nullptr) and the blank line.
void WriteHeader(CTextBuffer& text, const char* extra);
// The page's head with the chat's name (" - subtitle" after it when given) and the
// opening body tag in the site colours, extra (when given) inside that tag.
void WriteTitle(CTextBuffer& text, const char* subtitle, const char* extra);
// The closing body and page tags.
void WriteTail(CTextBuffer& text);
