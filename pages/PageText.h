// Text pieces and small checks shared by the logon, frameset and room pages.
#pragma once

namespace pagetext {

// The extra header line of every generated page.
inline constexpr char kNoCache[] = "Pragma: no-cache\r\n";

// The viewport line of a page that phones show at their own width.
inline constexpr char kViewport[] =
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n";

// The pop-up window script, open: "<script LANGUAGE=javascript>" and the function
// popwin(str,str1) that opens a full-screen window; the caller closes the script.
extern const char kPopupScript[];

// [general] nodeid.
const char* NodeId();

// True when text is absent or empty.
inline bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace pagetext
