// DoLogon: the /logon form of a request without a known session becomes a logged-on
// user and the first page of the chat client.
#include <cstdio>
#include <cstring>
#include <string>

#include "accounts/Accounts.h"
#include "chat/Counters.h"
#include "chat/Cycle.h"
#include "chat/ModerationLists.h"
#include "chat/NameRules.h"
#include "chat/PasswordList.h"
#include "chat/RoomEvents.h"
#include "chat/RoomList.h"
#include "chat/SessionCount.h"
#include "foundation/Console.h"
#include "foundation/Metrics.h"
#include "foundation/NamedLock.h"
#include "foundation/Settings.h"
#include "frontend/IncludeFile.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/PageText.h"
#include "pages/SessionKey.h"
#include "pages/Unavailable.h"

using pagetext::Empty;
using pagetext::kNoCache;

namespace {

// True when a user on this node already holds key, in a room or in the logon list.
// REQUIRES: the lock "Logon" held, so the test and the insertion are one step.
bool SessionKeyInUse(const std::string& key, const char* node) {
  if (RoomRegistry() && RoomRegistry()->FindUserSession(key.c_str(), node)) return true;
  return LogonList() && LogonList()->FindUserSession(key.c_str(), node);
}

// True when a logon from address would pass the node's session bounds: [general]
// max_sessions users in the logon list and the rooms together (20000 when missing), and
// for a guest [general] sessions_per_address live guests from one address (0 when
// missing: no limit). Guests are the names holding "GUEST", as everywhere else. Both
// are running counts that every user list keeps (chat/SessionCount.h): no walk.
// REQUIRES: the lock "Logon" held, so the count and the insertion are one step.
bool PastSessionBounds(const std::string& address, bool guest) {
  auto setting = [](const char* key, int fallback) {
    return *GetSetting("general", key) ? GetSettingInt("general", key) : fallback;
  };
  const int most = setting("max_sessions", 20000);
  if (most > 0 && SessionCount().Total() >= most) return true;
  const int perAddress = setting("sessions_per_address", 0);
  return guest && perAddress > 0 && SessionCount().GuestsFrom(address) >= perAddress;
}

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
    const char* from = fields.GetField("from");
    std::string name = fields.GetField("username");
    const char* password = fields.GetField("password");

    bool banned = false;
    bool kicked = false;
    {
      CLockGuard guard(NamedLock(LockId::KickBan));
      if (!guard) return;
      // Expired kicks and bans go first, so the checks see only live entries.
      if (BanList()) BanList()->RemoveOlderThan(1200);
      if (KickList()) KickList()->RemoveOlderThan(600);
      banned = BanList() && BanList()->Find(address.c_str());
      if (!name.empty() && HasNoRefusedNameByte(name.c_str()))
        kicked = KickList() && KickList()->Find(name.c_str());
    }

    bool guest = (name.empty() || Empty(password)) && std::strcmp(from, "yes") == 0;
    if (guest) {
      // Every node numbers its guests from 1000: a number whose name is in a room
      // already (a guest of another node) is passed over, a bounded number of times.
      for (int tries = 0; tries < 1000; ++tries) {
        long long number = TakeGuestNumber();
        if (number < 0) return;
        name = "GUEST" + std::to_string(number);
        if (!RoomRegistry() || RoomRegistry()->KeyForNameOnNode(name.c_str(), "All_NodeId").empty())
          break;
      }
    }

    if (!IsAcceptableUserName(name.c_str())) {
      if (!name.empty()) metrics::Add(metrics::Get().failedLogons[metrics::kBadName]);
      DoRoomList(page, UserRef(), fields.GetField("rn"), 0);
      return;
    }
    if (banned) {
      metrics::Add(metrics::Get().failedLogons[metrics::kBanned]);
      IncludeFile("banned.html", page.Text());
      return;
    }
    if (kicked) {
      metrics::Add(metrics::Get().failedLogons[metrics::kKicked]);
      IncludeFile("kicked.html", page.Text());
      return;
    }
    if (!LogonList() || !RoomRegistry()) return;

    // Key, record and insertion are one step under "Logon": no two logons share a key.
    // A logon past the session bounds is answered busy and creates nothing.
    std::string key;
    UserRef created;
    bool full = false;
    {
      CLockGuard guard(NamedLock(LockId::Logon));
      if (!guard) return;
      full = PastSessionBounds(address, guest);
      if (!full) {
        key = MakeUniqueSessionKey(
            [node](const std::string& candidate) { return SessionKeyInUse(candidate, node); });
        if (key.empty()) return;
        created = std::make_shared<CUserSession>(name.c_str(), password, "0", "red", kNoRoomName,
                                                 node, key.c_str(), 0, address.c_str());
        LogonList()->Append(created);
      }
    }
    if (full) {
      metrics::Add(metrics::Get().failedLogons[metrics::kFull]);
      IncludeFile("busy.html", page.Text());
      return;
    }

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
      JoinRoomFromLogon(created, created->RoomKey().c_str(), roomName, "", node, 1);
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
