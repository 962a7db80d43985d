// The page skeleton writers shared by every page handler, and the find result page.
#include "pages/PageFramework.h"

#include <cstdio>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"
#include "foundation/TextBuffer.h"
#include "frontend/IncludeFile.h"
#include "pages/HtmlEscape.h"
#include "pages/Page.h"
#include "pages/PageHandlers.h"
#include "pages/PageText.h"

void WriteHeader(CTextBuffer& text, const char* extra) {
  try {
    text.AppendList({"HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\n"});
    if (extra != nullptr) text.Append(extra);
    text.Append("\r\n");
  } catch (...) {
    ConsoleLine("catch in write header\n");
  }
}

void WriteTitle(CTextBuffer& text, const char* subtitle, const char* extra) {
  try {
    text.AppendList({"<HTML><HEAD><TITLE>", ChatName()});
    if (subtitle != nullptr) text.AppendList({" - ", subtitle});
    text.AppendList({"</TITLE></HEAD><BODY BGCOLOR=\"", CycleSettings().bgcolor.c_str(), "\" ",
                     " text=", CycleSettings().textcolor.c_str()});
    if (extra != nullptr) text.Append(extra);
    text.Append(">\n");
  } catch (...) {
    ConsoleLine("catch in writetitle\n");
  }
}

void WriteTail(CTextBuffer& text) {
  try {
    text.Append("</BODY></HTML>\n\n");
  } catch (...) {
    ConsoleLine("catch in writetail\n");
  }
}

void DoFind(CPage& page, const char* name) {
  try {
    if (name == nullptr) return;
    WriteHeader(page.Text(), pagetext::kNoCache);
    page.Text().AppendList(
        {"<HTML><head><title>", ChatName(),
         "</title>\r\n<meta http-equiv=\"Content-Type\" content=\"text/html; "
         "charset=gb2312\">\r\n<link rel=\"stylesheet\" href=\"css.css\">\r\n</head><body>"});
    std::string shown = MarkupEscape(name);
    page.Text().AppendList(
        {"<div align=\"center\"><font class=\"dialog\">查找", shown.c_str(), "结果:", "<br>"});
    CTextBuffer found;
    if (RoomRegistry() != nullptr) RoomRegistry()->SearchUserByName(name, found);
    page.Text().Append(found.Empty() ? "不在线" : found.CStr());
    page.Text().AppendList({"[<a href=\"javascript:history.back();\">返回</a>]", "</font></div>"});
    IncludeFile("tail.html", page.Text());
    page.Text().Append("</body></html>");
  } catch (...) {
    ConsoleLine("catch in DoFind\n");
  }
}
