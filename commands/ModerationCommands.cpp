/*
 * Carries out the commands that change or inspect other users' rights. Each public handler passes
 * its arguments through Guarded to an inner function, which checks the speaker first, then acts,
 * then reports by reply, room line or node record. Failed checks end silently, except that a kick
 * or ban that did not succeed is answered. Manager changes are saved after the list is updated,
 * and changes of the right to speak are passed on to the cluster port when there is one.
 */
#include "commands/ModerationCommands.h"

#include <ctime>
#include <string>

#include "chat/ClusterPort.h"
#include "chat/Cycle.h"
#include "chat/KickBan.h"
#include "chat/MessageList.h"
#include "chat/ModerationLists.h"
#include "chat/RoomList.h"
#include "commands/Replies.h"
#include "pages/RequestContext.h"

namespace commands {
namespace {

const char kManagerSet[] = "<font class=\"sysmessage\">设置管理员成功</font><br>";
const char kManagerRemoved[] = "<font class=\"sysmessage\">取消管理员成功</font><br>";

// ---------------------------------------------------------------- managers

void SetManager(CRequestContext& ctx, const char* target, const char* rest) {
  UserRef speaker = ctx.user;
  if (!speaker || !IsTopManager(speaker->GetName()) || !Present(target)) return;
  if (ManagerList() != nullptr) ManagerList()->AddManager(target, rest);
  Reply(*speaker, kManagerSet);
  // Saved after the list changes, since an earlier save would write the file without the new
  // manager.
  SaveManagerList();
}

void RemoveManager(CRequestContext& ctx, const char* target, const char* rest) {
  UserRef speaker = ctx.user;
  if (!speaker || !IsTopManager(speaker->GetName()) || !Present(target)) return;
  // target is the manager's name and rest the room, the same order as in AddManager.
  if (ManagerList() != nullptr) ManagerList()->RemoveManager(target, rest);
  Reply(*speaker, kManagerRemoved);
  RoomNotice(*speaker,
             speaker->GetName() + " 取消 " + target + " 在 " + speaker->RoomName() + " 的管理资格.",
             " ", "#000077", kLinePublic);
  SaveManagerList();
}

// The form's way to the same list changes as SETMANAGER and REMOVEMANAGER. The manager's name is
// the form's addressee and the room its RoomName field; mode 3 adds, mode 4 removes, and other
// modes do nothing.
void Buttons(CRequestContext& ctx) {
  UserRef speaker = ctx.user;
  const std::string& a = ctx.addressee;
  if (!speaker || a.empty() || !IsTopManager(speaker->GetName())) return;
  std::string room = FormField(ctx, "RoomName");
  if (ctx.formMode == 3) {
    if (ManagerList() != nullptr) ManagerList()->AddManager(a.c_str(), room.c_str());
    Reply(*speaker, kManagerSet);
    RoomNotice(*speaker,
               speaker->GetName() + " 把(" + a + ")设为" + speaker->RoomName() + "的管理员.", " ",
               "#000077", kLinePublic);
    SaveManagerList();
  } else if (ctx.formMode == 4) {
    if (ManagerList() != nullptr) ManagerList()->RemoveManager(a.c_str(), room.c_str());
    Reply(*speaker, kManagerRemoved);
    RoomNotice(*speaker,
               speaker->GetName() + " 取消 " + a + " 在 " + speaker->RoomName() + "的管理资格.",
               " ", "#000077", kLinePublic);
    SaveManagerList();
  }
}

// ---------------------------------------------------------------- locked rooms

void PostDecision(const char* type, const std::string& roomName, const CUserSession& user,
                  const std::string& manager) {
  // The serial is taken before the record is built because it goes both into the SN field and to
  // PostRecord. A negative serial means no record is posted.
  int serial = TakeSerial();
  if (serial < 0) return;
  PostRecord(serial, NodeRecord(type, {{"SN", std::to_string(serial)},
                                       {"RM", roomName},
                                       {"SS", user.GetKey()},
                                       {"MA", manager},
                                       {"ND", user.NodeId()}}));
}

// AUTHORIZE (allow) and REFUSE: only for a manager of his own room, which must exist
// and be locked.
void Decide(CRequestContext& ctx, const char* target, bool allow) {
  UserRef speaker = ctx.user;
  if (!speaker || RoomRegistry() == nullptr || target == nullptr) return;
  // The decision concerns the room the speaker is in, so a manager of some other room is turned
  // away here.
  std::string roomName = speaker->RoomName();
  if (!IsManagerOf(speaker->GetName(), roomName)) return;
  RoomRef room = RoomRegistry()->FindByName(roomName.c_str());
  if (!room || !room->IsLocked()) return;
  // Cut once before the name is taken out and once after, so the name used for the lookup and in
  // the room line is at most 28 bytes.
  std::string name = Cut(NamePart(Cut(target, 249)), 28);
  // May be null when the name is not in the request's room. The room line still goes out then, but
  // no right changes and no record is posted.
  UserRef user = ctx.room ? ctx.room->Users().FindUserByName(name.c_str()) : nullptr;
  if (allow) {
    if (user) user->SetMaySpeak(1);
    // A user of another node may speak there before the line that allows him arrives.
    if (user && ClusterPort() != nullptr) ClusterPort()->MaySpeakChanged(*user);
    RoomLine(*speaker, kEverybody, "说:允许 " + NoMarkup(name) + " 进入本聊天室", "#ff0000",
             kLinePublic);
  } else {
    // A refusal leaves the user's right to speak as it was; it differs from the approval in its
    // line type and its REFU record.
    RoomLine(*speaker, kEverybody, "说:拒绝(" + NoMarkup(name) + ")进入本聊天室", "#ff0000",
             kLineRefusal);
  }
  if (user) PostDecision(allow ? "AUTH" : "REFU", roomName, *user, speaker->GetName());
}

// ---------------------------------------------------------------- kick, ban, mute

void Remove(CRequestContext& ctx, const char* rest, bool ban) {
  UserRef speaker = ctx.user;
  if (!speaker || !Present(rest)) return;
  // The shortened name serves this test alone; Kick and Ban get the whole rest and read it
  // themselves.
  if (NamePart(Cut(rest, 148)) == TopManagerName()) return;
  std::string room = FormField(ctx, "RoomName");
  // The speaker's rights are not tested here. Kick and Ban receive his name and the room, and a
  // zero result leads to the reply below, which gives both possible causes: no manager rights or a
  // badly formed command.
  int done = ban ? Ban(speaker->GetName().c_str(), rest, room.c_str())
                 : Kick(speaker->GetName().c_str(), rest, room.c_str());
  if (done) return;
  Reply(*speaker, std::string("<font class=\"sysmessage\">系统信息: 你不是本聊天室的管理员或者") +
                      (ban ? "绊人" : "踢人") +
                      "方法不对,命令与用户名之间应用英文空格。本房间的管理员不能被踢。</font><br>");
}

// The user of the request's room named by a mute command, when the speaker may act.
UserRef MuteTarget(const CRequestContext& ctx, const std::string& t) {
  // Callers must have tested ctx.user, which is dereferenced here without a check. The name must
  // belong to a user in the request's room, otherwise the result is null and the command ends
  // without a reply.
  const UserRef& speaker = ctx.user;
  if (t.empty() || t == kEverybody || !ctx.room) return nullptr;
  if (!IsManagerOf(speaker->GetName(), speaker->RoomName()) && !IsTopManager(speaker->GetName()))
    return nullptr;
  return ctx.room->Users().FindUserByName(t.c_str());
}

void Estop(CRequestContext& ctx, const char* rest) {
  if (!ctx.user) return;
  std::string t = Text(rest);
  // Managers of the speaker's room and the top manager cannot be muted. Unestop has no such test,
  // so it can restore the right to speak to anyone MuteTarget finds.
  if (IsManagerOf(t, ctx.user->RoomName()) || t == TopManagerName()) return;
  UserRef user = MuteTarget(ctx, t);
  if (!user) return;
  RoomNotice(*ctx.user, "<font class=\"sysmessage\">管理员" + ctx.user->GetName() + ": 禁止(",
             t + ")在本房间发言</font><br>", "#000000", kLineNotice);
  // Set before the cluster port is called, because the port is handed the user object and not the
  // new value.
  user->SetMaySpeak(0);
  if (ClusterPort() != nullptr) ClusterPort()->MaySpeakChanged(*user);
}

void Unestop(CRequestContext& ctx, const char* rest) {
  if (!ctx.user) return;
  std::string t = Text(rest);
  UserRef user = MuteTarget(ctx, t);
  if (!user) return;
  user->SetMaySpeak(1);
  // Follows SetMaySpeak for the same reason as in Estop.
  if (ClusterPort() != nullptr) ClusterPort()->MaySpeakChanged(*user);
  RoomNotice(*ctx.user, "<font class=\"sysmessage\">管理员" + ctx.user->GetName() + ":允许 ",
             "(" + t + ")在本房间发言</font><br>", "#000000", kLineNotice);
}

void Whois(CRequestContext& ctx, const char* rest) {
  UserRef speaker = ctx.user;
  if (!speaker || !IsTopManager(speaker->GetName()) || !ctx.room) return;
  std::string t = Text(rest);
  if (t.empty() || t == kEverybody) return;
  UserRef user = ctx.room->Users().FindUserByName(t.c_str());
  if (!user) return;
  // Whole seconds since the user's entry time: entered at 1000 and asked at 1090 gives 90.
  long seconds = static_cast<long>(time(nullptr) - user->EnteredTime());
  Reply(*speaker,
        "<font class=\"sysmessage\">用户 (" + t + ") 的信息 : 来自 " + user->Address() +
            " 在本房间停留了" + std::to_string(seconds) + "秒</font><br>",
        "  ", "#000077");
}

}  // namespace
}  // namespace commands

void SetManagerCommand(CRequestContext& ctx, const char* target, const char* rest) {
  commands::Guarded("SetManagerCommand", [&] { commands::SetManager(ctx, target, rest); });
}

void RemoveManagerCommand(CRequestContext& ctx, const char* target, const char* rest) {
  commands::Guarded("RemoveManagerCommand", [&] { commands::RemoveManager(ctx, target, rest); });
}

void ManagerButtons(CRequestContext& ctx) {
  commands::Guarded("ManagerButtons", [&] { commands::Buttons(ctx); });
}

// AUTHORIZE and REFUSE share Decide and differ only in the flag; text after the name is ignored.
void AuthorizeCommand(CRequestContext& ctx, const char* target, const char*) {
  commands::Guarded("AuthorizeCommand", [&] { commands::Decide(ctx, target, true); });
}

void RefuseCommand(CRequestContext& ctx, const char* target, const char*) {
  commands::Guarded("RefuseCommand", [&] { commands::Decide(ctx, target, false); });
}

// The KICK row takes no target, so the parser delivers everything after the word as rest.
void KickCommand(CRequestContext& ctx, const char*, const char* rest) {
  commands::Guarded("KickCommand", [&] { commands::Remove(ctx, rest, false); });
}

void BanCommand(CRequestContext& ctx, const char*, const char* rest) {
  commands::Guarded("BanCommand", [&] { commands::Remove(ctx, rest, true); });
}

void EstopCommand(CRequestContext& ctx, const char*, const char* rest) {
  commands::Guarded("EstopCommand", [&] { commands::Estop(ctx, rest); });
}

void UnestopCommand(CRequestContext& ctx, const char*, const char* rest) {
  commands::Guarded("UnestopCommand", [&] { commands::Unestop(ctx, rest); });
}

void WhoisCommand(CRequestContext& ctx, const char*, const char* rest) {
  commands::Guarded("WhoisCommand", [&] { commands::Whois(ctx, rest); });
}
