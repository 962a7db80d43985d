// DoFrameSet and DoNoFrames: the chat window of a user in a room, with and without frames.
#include <cstdio>
#include <string>

#include "chat/Cycle.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/PageText.h"
#include "pages/PhoneLayout.h"
#include "push/StreamScripts.h"

using pagetext::kNoCache;

namespace {

// The frameset document's script: choose() fills the addressee box of the input form,
// FrameSplit() opens or closes the private-words frame.
const char kFrameSetScript[] =
    "<script language=\"JavaScript\"><!--\r\n"
    "function choose(str){\r\n"
    "parent.form.mainform.towho.value = str;\r\n"
    "parent.form.mainform.towho.value = str;\r\n"
    "parent.form.mainform.messagetemp.focus();}\r\n"
    "function FrameSplit(split_switch){\r\n"
    " if (split_switch==true)\r\n"
    "{ alert(\"您打开了包厢,进入分屏模式!\");\r\n"
    "this.split.rows=\"65,35%,*,60\"; }\r\n"
    "else\r\n"
    "{ alert(\"您关闭了包厢,进入单屏模式!\");\r\n"
    "this.split.rows=\"65,*,0,60\"; }\r\n"
    "}\t \r\n"
    "// --></script></head>\n";

// The phone frameset's script: one column of rows (messages, private words, user list,
// the hidden goto frame, the input form). FrameSplit() opens the private words as
// before; ShowList() opens or closes the user list; choosing a name closes it again, so
// the form is in view.
const char kPhoneFrameSetScript[] =
    "<script language=\"JavaScript\"><!--\r\n"
    "var splitOn=false,listOn=false;\r\n"
    "function PhoneRows(){\r\n"
    "document.getElementById(\"split\").rows=\"*,\"+(splitOn?\"35%\":\"0\")+\",\"+"
    "(listOn?\"50%\":\"0\")+\",0,\"+PHONE_FORM;}\r\n"
    "function choose(str){\r\n"
    "parent.form.mainform.towho.value = str;\r\n"
    "if(listOn){listOn=false;PhoneRows();}\r\n"
    "parent.form.mainform.messagetemp.focus();}\r\n"
    "function ShowList(){listOn=!listOn;PhoneRows();}\r\n"
    "function FrameSplit(split_switch){\r\n"
    " if (split_switch==true)\r\n"
    "{ alert(\"您打开了包厢,进入分屏模式!\"); }\r\n"
    "else\r\n"
    "{ alert(\"您关闭了包厢,进入单屏模式!\"); }\r\n"
    "splitOn=split_switch==true;PhoneRows();\r\n"
    "}\r\n"
    "// --></script></head>\n";

// The chat window of a user on a narrow screen: one column, the form at full width.
void AppendPhoneFrameSet(CPage& page, const std::string& query, const std::string& s,
                         const std::string& r) {
  const std::string form = std::to_string(kPhoneFormHeight);
  std::string script = kPhoneFrameSetScript;
  script.replace(script.find("PHONE_FORM"), 10, "\"" + form + "\"");
  page.Text().Append(script.c_str());
  page.Text().AppendList({"<frameset rows=\"*,0,0,0,", form.c_str(),
                          "\" cols=\"*\" frameborder=\"yes\" border=\"1\" framespacing=\"1\" "
                          "name=\"split\" id=\"split\"> "});
  page.Text().AppendList(
      {"<frame name=\"messages\" src=\"/messages", query.c_str(), "\" scrolling=\"YES\">"});
  page.Text().AppendList(
      {"<frame name=\"selfword\" src=\"/selfword", query.c_str(), "\" scrolling=\"YES\">"});
  page.Text().AppendList({"<frame name=\"online\" src=\"/online", query.c_str(),
                          "\" scrolling=\"YES\" frameborder=\"NO\">"});
  page.Text().AppendList({"<frame name=\"goto\" src=\"/goto?session=", s.c_str(),
                          "&RoomName=", r.c_str(), "\" marginwidth=\"0\">"});
  page.Text().AppendList({"<frame name=\"form\" src=\"/mainform", query.c_str(),
                          "\" frameborder=\"NO\" scrolling=\"AUTO\" marginheight=\"0\">"});
  page.Text().Append("</frameset><noframes><body></body></noframes> ");
}

}  // namespace

void DoFrameSet(CPage& page, const UserRef& user) {
  try {
    if (!user || !RoomRegistry()) return;
    RoomRef room = RoomRegistry()->FindByKey(user->RoomKey().c_str());
    if (!room) return;
    std::string title = room->GetName();
    std::string s = user->GetKey();
    std::string r = user->RoomName();
    std::string n = pagetext::NodeId();
    // The query of the message, private-words, form and user-list frames.
    std::string query = "?session=" + s + "&RoomName=" + r + "&nid=" + n;

    WriteHeader(page.Text(), kNoCache);
    // The viewport lets phones lay the frames out at their own width.
    page.Text().AppendList({"<HTML><head><title>", title.c_str(), "</title>", pagetext::kViewport});
    // With heartbeats the frameset watches its message stream and opens it again.
    if (int heartbeat = StreamHeartbeatSeconds(); heartbeat > 0)
      page.Text().Append(StreamWatchScript(heartbeat).c_str());
    if (WantsPhoneLayout(*user)) {
      AppendPhoneFrameSet(page, query, s, r);
      WriteTail(page.Text());
      return;
    }
    page.Text().Append(kFrameSetScript);
    page.Text().Append(
        "<frameset cols=\"*,150\" rows=\"*\"  frameborder=\"yes\" border=\"1\" "
        "framespacing=\"1\"> ");
    page.Text().Append(
        "<frameset rows=\"65,*,0,60\" cols=\"*\" frameborder=\"yes\" border=\"1\" "
        "framespacing=\"1\" name=\"split\" id=\"split\"> ");
    page.Text().Append(
        "<frame name=\"logo\" scrolling=\"NO\" src=\"ad.html\" noresize frameborder=\"NO\">");
    page.Text().AppendList(
        {"<frame name=\"messages\" src=\"/messages", query.c_str(), "\" scrolling=\"YES\">"});
    page.Text().AppendList(
        {"<frame name=\"selfword\" src=\"/selfword", query.c_str(), "\" scrolling=\"YES\">"});
    page.Text().Append("<frameset cols=\"0,100%\"  border=\"1\" framespacing=\"0\">");
    page.Text().AppendList({"<frame name=\"goto\" src=\"/goto?session=", s.c_str(),
                            "&RoomName=", r.c_str(), "\" marginwidth=\"0\">"});
    page.Text().AppendList({"<frame name=\"form\" src=\"/mainform", query.c_str(),
                            "\" frameborder=\"NO\" scrolling=\"NO\" marginheight=\"0\" noresize>"});
    page.Text().Append("</frameset>");
    page.Text().Append("</frameset>");
    page.Text().AppendList({"<frame name=\"online\" src=\"/online", query.c_str(),
                            "\" scrolling=\"YES\" noresize frameborder=\"NO\">"});
    page.Text().Append("</frameset><noframes><body></body></noframes> ");
    WriteTail(page.Text());
  } catch (...) {
    CatchLine("DoFrameSet");
  }
}

void DoNoFrames(CPage& page, const UserRef& user) {
  try {
    if (!user || !RoomRegistry()) return;
    if (!RoomRegistry()->FindByKey(user->RoomKey().c_str())) return;
    WriteHeader(page.Text(), kNoCache);
    WriteTitle(page.Text(), nullptr, "");
    DoMainForm(page, user, false);
    page.Text().Append("<HR>");
    DoMessage(page, user, false);
    WriteTail(page.Text());
  } catch (...) {
    CatchLine("DoNoFrames");
  }
}
