// The pages' request handler: the chat input of a request, then its page by route.
#include <cstring>
#include <string>
#include <vector>

#include "chat/CommandParser.h"
#include "chat/RoomEvents.h"
#include "commands/ChatInput.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"
#include "frontend/ClientConnection.h"
#include "frontend/IncludeFile.h"
#include "frontend/RequestContext.h"
#include "frontend/Routing.h"
#include "pages/PageText.h"

namespace {
// The frames of a chat window that carry its session: the input form, the message
// stream, the private words and the user list.
bool IsChatFrame(Route route) {
  return route == kRouteMainForm || route == kRouteMessages || route == kRouteSelfWord ||
         route == kRouteOnline;
}
}  // namespace

// Runs inside ProcessRequest, which catches and reports what escapes.
void CClientConnection::ServeRequest(CRequestContext& ctx) {
  // Chat input. The parser cuts its text in place: it gets a copy of the line.
  const char* message = ctx.fields->GetField("message");
  std::vector<char> line(message, message + std::strlen(message) + 1);
  char* target = nullptr;
  char* rest = nullptr;
  if (ctx.user && ctx.formMode == 0) {
    int code = ParseCommand(line.data(), &target, &rest);
    RunChatInput(ctx, code, target, rest);
  } else {
    int code = ParseCommand(line.data(), &target, &rest);
    if (code == kCmdFind) {
      ConsoleLine("find2");
      DoFind(ctx.fields->GetField("fun"));
    }
  }

  // A command may have moved the user (a new record) or removed him: the page is for
  // the user as he is now, and a request whose user is gone is answered as one
  // without a user.
  UserRef user = ctx.user;
  Route route = LookupPath(path_);
  if (user) {
    switch (route) {
      case kRouteLogout:
        DoOut(user, ctx.nodeId.c_str());
        IncludeFile("logout.html", text_, &image_);
        break;
      case kRouteMainForm:
        if (ctx.formMode == 3 || ctx.formMode == 4) RunManagerButtons(ctx);
        if (ctx.user) DoMainForm(ctx.user, true);
        break;
      case kRouteNoFrames:
        DoNoFrames(user);
        break;
      case kRouteMessages:
        DoMessage(user, true);
        SetHandOver(user->GetKey().c_str());
        break;
      case kRouteSelfWord:
        DoSelfWord(user, true);
        break;
      case kRouteFrameSet:
        DoFrameSet(user);
        break;
      case kRouteOnline:
        DoOnline(user);
        break;
      case kRouteRoomList:
        DoRoomList(user, ctx.fields->GetField("rn"), 1);
        break;
      case kRouteSpace:
        DoSpace(user);
        break;
      case kRouteGoto:
      case kRouteBlank:
        if (text_.Empty()) {
          text_.AppendList({"<HTML><HEAD><TITLE></TITLE></HEAD><BODY bgcolor=#",
                            GetSetting("general", "bgcolor"), ">"});
          writetail();
        }
        break;
      case kRouteNewRoom:
        action_newroom(user, ctx.fields->GetField("rn"), ctx.fields->GetField("tp"));
        break;
      case kRouteFind:
        DoFind(ctx.fields->GetField("fun"));
        break;
      default:  // logon, hyutyuy, the password and register pages, other paths
        IncludeFile(GetSetting("files", "logon_html"), text_, &image_);
        break;
    }
  } else if (IsChatFrame(route) && !ctx.session.empty()) {
    // A session key that names nobody any more: the window is told that its session
    // ended. A request without one is a plain file request, as any other path.
    DoSessionEnded(ctx.session.c_str(), route == kRouteMessages || IsPost());
  } else {
    switch (route) {
      case kRouteLogon:
        DoLogon(*ctx.fields);
        break;
      case kRouteHyutyuy:
      case kRouteRegister:
        DoNewAccount(*ctx.fields);
        break;
      case kRouteChangePassword:
        DoChangePassword(*ctx.fields);
        break;
      case kRouteModifySecond:
        DoChangePassword1(*ctx.fields);
        break;
      case kRouteChangePass2:
        DoChangePassword2(*ctx.fields);
        break;
      case kRouteGoto:
      case kRouteBlank:
        writeheader(pagetext::kNoCache);
        IncludeFile("relogon.html", text_, &image_);
        break;
      case kRouteFind:
        DoFind(ctx.fields->GetField("fun"));
        break;
      default: {
        std::string name = RequestedFileName(path_);
        writeheader(pagetext::kNoCache);
        IncludeFile(name.c_str(), text_, &image_);
        break;
      }
    }
  }
}
