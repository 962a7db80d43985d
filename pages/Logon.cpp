// DoLogon: the /logon form of a request without a known session becomes a logged-on
// user and the first page of the chat client.
#include <cstdio>
#include <cstring>
#include <string>

#include "accounts/Accounts.h"
#include "chat/Cycle.h"
#include "chat/LogonAdmission.h"
#include "chat/PasswordList.h"
#include "chat/RoomEvents.h"
#include "chat/RoomList.h"
#include "commands/RoomCommands.h"
#include "foundation/Console.h"
#include "foundation/Metrics.h"
#include "foundation/Settings.h"
#include "frontend/IncludeFile.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/PageText.h"
#include "pages/PhoneLayout.h"
#include "pages/Unavailable.h"

using pagetext::Empty;
using pagetext::kNoCache;

namespace {

// The line that a session ended by a newer logon of its name gets in its stream.
const char kSessionTakenOver[] =
    "<font class=\"sysmessage\">系统信息:您的名字已经在别处登录,这里的会话结束了。</font>";
const char kLogOnAgainLink[] = "[<a href=\"/\" target=\"_top\">重新登录</a>]<br>";

}  // namespace

void DoLogon(CPage& page, const CFormFields& fields) {
  try {
    const char* node = pagetext::NodeId();
    std::string address = page.request.clientAddress;

    const char* roomName = fields.GetField("RoomName");
    const char* password = fields.GetField("password");
    CLogonRequest request;
    request.name = fields.GetField("username");
    request.password = password;
    request.from = fields.GetField("from");
    request.address = address;
    request.node = node;
    const CLogonAdmission admission = AdmitLogon(request);
    switch (admission.refusal) {
      case LogonRefusal::kNone:
        break;
      case LogonRefusal::kBadName:
        if (!admission.name.empty()) metrics::Add(metrics::Get().failedLogons[metrics::kBadName]);
        DoRoomList(page, UserRef(), fields.GetField("rn"), 0);
        return;
      case LogonRefusal::kBanned:
        metrics::Add(metrics::Get().failedLogons[metrics::kBanned]);
        IncludeFile("banned.html", page.Text());
        return;
      case LogonRefusal::kKicked:
        metrics::Add(metrics::Get().failedLogons[metrics::kKicked]);
        IncludeFile("kicked.html", page.Text());
        return;
      case LogonRefusal::kFull:
        metrics::Add(metrics::Get().failedLogons[metrics::kFull]);
        IncludeFile("busy.html", page.Text());
        return;
      case LogonRefusal::kGaveUp:
        return;
    }
    const UserRef& created = admission.user;
    const bool guest = admission.guest;
    const std::string& name = admission.name;
    created->SetScreenWidth(ScreenWidthField(fields.GetField("screen_width")));

    if (guest) {
      FinishLogon(page, created, roomName, fields.GetField("rn"), true, kCheckPassed);
      return;
    }
    // The password check runs on the account pool; this connection waits for it
    // without holding its worker. A name or address that keeps failing is answered as a
    // failure, unchecked; while the database does not answer nothing is checked.
    std::string room = roomName;
    std::string rn = fields.GetField("rn");
    DeferAccountWork(
        page,
        [name, password = std::string(password), address] {
          return AccountAccepts(name.c_str(), password.c_str(), address.c_str());
        },
        [created, room, rn](CPage& connection, int outcome) {
          FinishLogon(connection, created, room.c_str(), rn.c_str(), false, outcome);
        },
        CThrottledCheck{name, address});
  } catch (...) {
    CatchLine("DoLogon");
  }
}

void FinishLogon(CPage& page, const UserRef& created, const char* roomName, const char* rn,
                 bool guest, int outcome) {
  try {
    const char* node = pagetext::NodeId();
    const std::string key = created->GetKey();
    if (outcome != kCheckPassed) {
      // A paused logon was not checked: its page must not say that the password is wrong.
      metrics::Add(
          metrics::Get().failedLogons[outcome == kCheckUnavailable ? metrics::kUnavailable
                                      : outcome == kCheckBusy      ? metrics::kBusy
                                      : outcome == kCheckPaused    ? metrics::kPaused
                                                                   : metrics::kWrongPassword]);
      if (outcome == kCheckUnavailable)
        AppendUnavailablePage(page.Text());
      else
        IncludeFile(outcome == kCheckBusy     ? "busy.html"
                    : outcome == kCheckPaused ? "paused.html"
                                              : "error.html",
                    page.Text());
      created->SetRemovalMode(1);
      if (LogonList()) LogonList()->RemoveUser(key.c_str(), node);
      return;
    }
    // One session per registered name: the older ones end, and their windows are told.
    if (!guest && GetSettingInt("general", "single_session") != 0)
      EndOtherSessions(created->GetName().c_str(), key.c_str(), node, kSessionTakenOver,
                       kLogOnAgainLink);
    metrics::Add(metrics::Get().logons[guest ? metrics::kGuest : metrics::kRegistered]);

    if (!Empty(roomName)) {
      // Straight into the named room. A missing room gives an empty response; the user
      // then waits in the logon list until his idle expiry.
      if (!RoomRegistry()->FindByName(roomName)) return;
      JoinRoomFromLogon(created, created->RoomKey().c_str(), roomName, node, 1);
      RoomRef room = RoomRegistry()->FindByName(roomName);
      if (!room) return;
      UserRef entered = room->Users().FindUserSession(key.c_str(), node);
      if (!entered) return;
      ApplyEntryRights(entered, room);
      DoFrameSet(page, entered);
      if (!entered->MaySpeak()) RequestApproval(entered, node, kWaitingToSpeakNotice);
      return;
    }

    UserRef user = LogonList()->FindUserSession(key.c_str(), node);
    if (!user) {
      // Another thread took the new user out of the logon list (an expiry sweep or a
      // join from a second window): he is dropped silently and the browser is sent to
      // log on again.
      created->SetRemovalMode(1);
      LogonList()->RemoveUser(key.c_str(), node);
      WriteHeader(page.Text(), kNoCache);
      IncludeFile("relogon.html", page.Text());
      return;
    }
    user->SetNumber(1);
    if (guest) {
      DoRoomList(page, user, rn, 1);
      return;
    }
    WriteHeader(page.Text(), kNoCache);
    // The viewport lets phones show the room list in the frame at their own width.
    page.Text().AppendList({"<HTML><head><title>", ChatName(), "</title>", pagetext::kViewport,
                            "</head>\n<frameset rows=\"100%\" frameborder=\"0\"><frame "
                            "name=\"roomlist\" src=\"/roomlist?rn=%cf%b5%cd%b3&session=",
                            key.c_str(), "\"><noframes></noframes></frameset>", "</html>\n"});
    WriteTail(page.Text());
  } catch (...) {
    CatchLine("DoLogon");
  }
}
