// The page skeleton writers shared by every page handler, and the find result page.
#include <cstdio>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"
#include "foundation/TextBuffer.h"
#include "frontend/ClientConnection.h"
#include "frontend/HtmlEscape.h"
#include "frontend/IncludeFile.h"
#include "pages/PageText.h"

namespace {}  // namespace

// Call this before any other output of a page, since text_ is filled in order. The extra text must
// be whole header lines, each with its own line end; null adds none.
void CClientConnection::writeheader(const char* extra) {
  try {
    text_.AppendList({"HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\n"});
    if (extra != nullptr) text_.Append(extra);
    // The empty line ends the header, so everything appended later is page body.
    text_.Append("\r\n");
  } catch (...) {
    ConsoleLine("catch in write header\n");
  }
}

// A null subtitle leaves the chat name alone as the title. The extra text lands inside the BODY
// tag, so it must be attributes with a leading space; writetail closes what is opened here.
void CClientConnection::writetitle(const char* subtitle, const char* extra) {
  try {
    text_.AppendList({"<HTML><HEAD><TITLE>", ChatName()});
    if (subtitle != nullptr) text_.AppendList({" - ", subtitle});
    text_.AppendList({"</TITLE></HEAD><BODY BGCOLOR=\"", GetSetting("general", "bgcolor"), "\" ",
                      " text=", GetSetting("general", "textcolor")});
    if (extra != nullptr) text_.Append(extra);
    text_.Append(">\n");
  } catch (...) {
    ConsoleLine("catch in writetitle\n");
  }
}

void CClientConnection::writetail() {
  try {
    text_.Append("</BODY></HTML>\n\n");
  } catch (...) {
    ConsoleLine("catch in writetail\n");
  }
}

void CClientConnection::DoFind(const char* name) {
  try {
    if (name == nullptr) return;
    writeheader(pagetext::kNoCache);
    text_.AppendList(
        {"<HTML><head><title>", ChatName(),
         "</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=gb2312\">\r\n<link rel=\"stylesheet\" href=\"css.css\">\r\n</head><body>"});
    // The escaped copy is only for display; the search below takes the name as it was given.
    std::string shown = HtmlEscape(name);
    text_.AppendList(
        {"<div align=\"center\"><font class=\"dialog\">查找", shown.c_str(), "结果:", "<br>"});
    // Results go into a buffer of their own, so an empty one shows that nobody was found. A
    // missing registry gives the same "不在线" answer.
    CTextBuffer found;
    if (RoomRegistry() != nullptr) RoomRegistry()->SearchUserByName(name, found, 0);
    text_.Append(found.Empty() ? "不在线" : found.CStr());
    text_.AppendList({"[<a href=\"javascript:history.back();\">返回</a>]", "</font></div>"});
    IncludeFile("tail.html", text_);
    text_.Append("</body></html>");
  } catch (...) {
    ConsoleLine("catch in DoFind\n");
  }
}
