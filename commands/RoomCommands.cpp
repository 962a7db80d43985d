/*
 * Carries a user from room to room and lets managers remove or lock rooms. Join checks the room
 * name, then picks one of three paths: entry from the logon list, a move, or creation from a form.
 * The first two join the room, put the new record into the context, apply the entry rights and ask
 * for approval when the user may not speak. Creation leaves him where he is and answers with a
 * join link. The command functions at the end wrap this work in Guarded, so an exception stops
 * there.
 */
#include "commands/RoomCommands.h"

#include <string>

#include "chat/Cycle.h"
#include "chat/ModerationLists.h"
#include "chat/NameRules.h"
#include "chat/RoomEvents.h"
#include "chat/RoomList.h"
#include "commands/Replies.h"
#include "foundation/Settings.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/RequestContext.h"

const char kWaitingToSpeakNotice[] = "申请在本聊天室聊天,正在等待批准";
const char kWaitingToEnterNotice[] = "申请进入本聊天室,正在等待批准";

// Runs a chain of lookups, from the user's room to its manager's name, his key and his record. The
// first one that finds nothing ends the call before any line is sent, so the notice and the links
// depend on that manager being present.
void RequestApproval(const UserRef& user, const char* nodeId, const char* notice) {
  if (!user || ManagerList() == nullptr || RoomRegistry() == nullptr || nodeId == nullptr) return;
  std::string roomName = user->RoomName();
  std::string manager = ManagerList()->FindRoomManager(roomName.c_str());
  if (manager.empty()) return;
  RoomRef room = RoomRegistry()->FindByName(roomName.c_str());
  if (!room) return;
  // The manager may be a user of another node of the installation: his node shows him
  // the links.
  std::string managerKey = room->Users().KeyForNameOnNode(manager.c_str(), "All_NodeId");
  if (managerKey.size() > 39) managerKey.resize(39);
  if (managerKey.empty()) return;
  UserRef managerUser = room->Users().FindByKey(managerKey.c_str());
  if (!managerUser) return;
  // Touch is called just for a manager whose record belongs to the node passed in; one from
  // another node is left alone.
  if (managerUser->NodeId() == nodeId) managerUser->Touch();
  std::string name = user->GetName();
  std::string who = name + ":" + user->NodeId();
  AddMessageBoxToRoom(roomName.c_str(), who.c_str(), "#ff0000", notice, kLineRoomEvent);
  if (DeliveryPort() == nullptr) return;
  // Each manager's links carry his own session key: a link is a request made in the
  // name of the key it holds, so one manager's key must never reach another.
  std::string target = who + "%20" + roomName;
  for (const UserRef& m : room->Users().Snapshot()) {
    if (m->IsManager() != 1) continue;
    std::string mk = m->GetKey();
    if (mk.empty()) continue;
    // For "ann" of node "2" in room "Hall", target is "ann:2%20Hall", so the approving link
    // carries the message "/authorize ann:2 Hall" once its %20 are decoded.
    std::string links = "请求加入此聊天室,请[<A HREF=\"/Blank?session=" + mk +
                        "&message=/authorize%20" + target + "\" TARGET=\"goto\" >" +
                        "批准</A>]或[<A HREF=\"/Blank?session=" + mk + "&message=/refuse%20" +
                        target + "\" TARGET=\"goto\" >" + "拒绝</A>]进入\r\n";
    DeliveryPort()->Deliver(Line::ToUser(mk, roomName, kLineNotice, "#FF0000", name, links, name));
  }
}

namespace commands {
namespace {

const size_t kMaxRoomName = 30;

const char kSysInfoFrom[] = "<font class=\"sysmessage\">系统信息:";

// A context without a page counts as a GET, so outside the logon list Join treats it as a move and
// not as a creation.
bool IsGet(const CRequestContext& ctx) { return ctx.page == nullptr || !ctx.page->request.post; }

void WriteFrameSet(CRequestContext& ctx, const UserRef& user) {
  if (ctx.page != nullptr) DoFrameSet(*ctx.page, user);
}

// The room named n, else the room whose key is n (n then becomes its name).
RoomRef FindRoomByNameOrKey(std::string& n) {
  RoomRef room = RoomRegistry()->FindByName(n.c_str());
  if (!room) {
    room = RoomRegistry()->FindByKey(n.c_str());
    // Both callers go on to join by n and then look the new record up by room name, so a key left
    // in n would make that second lookup miss.
    if (room) n = room->GetName();
  }
  return room;
}

// After a move the old record is gone: the request goes on with the speaker's record
// in the room now named roomName, or with no user when there is none.
UserRef AdoptNewRecord(CRequestContext& ctx, const std::string& key, const std::string& node,
                       const std::string& roomName) {
  RoomRef room = RoomRegistry()->FindByName(roomName.c_str());
  UserRef user = room ? room->Users().FindUserSession(key.c_str(), node.c_str()) : nullptr;
  // Cleared before the user test, so the rest of the request no longer counts as coming from the
  // logon list even when no record was found.
  ctx.inLogonList = 0;
  if (!user) {
    ctx.user.reset();
    ctx.room.reset();
    return nullptr;
  }
  ctx.user = user;
  ctx.room = room;
  return user;
}

void WriteFullRoomPage(CRequestContext& ctx) {
  if (ctx.page == nullptr) return;
  CTextBuffer& text = ctx.page->Text();
  WriteHeader(text, "Pragma: no-cache\r\n");
  text.Append("<HTML><head><title>")
      .Append(GetSetting("general", "name"))
      .Append("</title></head>\n")
      .Append("<BODY  background='/image/01.gif' bgproperties=\"fixed\">")
      .Append("本房间人数已满，请您换一个房间。");
  WriteTail(text);
}

void EnterFromLogonList(CRequestContext& ctx, std::string n) {
  UserRef speaker = ctx.user;
  // Key and node are taken before the join because they are what finds the new record afterwards,
  // when the old one is gone.
  std::string key = speaker->GetKey();
  std::string node = NodeId();
  RoomRef room = FindRoomByNameOrKey(n);
  if (!room) return;
  // With 4 users inside the speaker becomes the fifth; with 5 he gets the notice page and his
  // context stays as it was.
  if (room->Users().Count() >= 5) {
    WriteFullRoomPage(ctx);
    return;
  }
  JoinRoomFromLogon(speaker, speaker->RoomKey().c_str(), n.c_str(), node.c_str(), 1);
  UserRef user = AdoptNewRecord(ctx, key, node, n);
  if (!user) return;
  // The rights go onto the new record before MaySpeak is asked below, since its answer decides
  // whether the managers are bothered.
  ApplyEntryRights(user, ctx.room);
  // A POST from the logon list enters the room just the same but gets no frameset from here.
  if (IsGet(ctx)) WriteFrameSet(ctx, user);
  if (user->MaySpeak()) return;
  RequestApproval(user, node.c_str(), kWaitingToSpeakNotice);
}

// Follows the same steps as entry from the logon list, but without the limit of five users. The
// frameset needs no method test, because Join sends only GET requests here.
void MoveToRoom(CRequestContext& ctx, std::string n) {
  UserRef speaker = ctx.user;
  std::string key = speaker->GetKey();
  std::string node = NodeId();
  RoomRef room = FindRoomByNameOrKey(n);
  if (!room) return;
  // A result of 1 means the room vanished after the lookup and the move made it anew;
  // the speaker is in it all the same and is served like any other arrival.
  JoinRoom(speaker, speaker->RoomKey().c_str(), n.c_str(), "", node.c_str(), 1);
  UserRef user = AdoptNewRecord(ctx, key, node, n);
  if (!user) return;
  ApplyEntryRights(user, ctx.room);
  WriteFrameSet(ctx, user);
  if (user->MaySpeak()) return;
  RequestApproval(user, node.c_str(), kWaitingToEnterNotice);
}

void CreateFromForm(CRequestContext& ctx, const std::string& n, const std::string& kind) {
  UserRef speaker = ctx.user;
  // The word is searched anywhere in the name and by exact case: "GUESTann" and "annGUEST" are
  // both refused, "guest" is not.
  if (speaker->GetName().find("GUEST") != std::string::npos) {
    Reply(*speaker, "<font class=\"sysmessage\">系统信息: 对不起,游客不能创建聊天室</font><br>");
    return;
  }
  // The bounds are read once, so the number quoted to a holder who has reached his limit is the
  // one the creation was tested against.
  const CRoomBounds bounds = RoomBoundsFromSettings();
  switch (CreateBoundedRoom(speaker, n.c_str(), kind.c_str(), NodeId().c_str(), bounds)) {
    case RoomCreation::kCreated:
      Reply(*speaker,
            "<font class=\"sysmessage\">系统信息: 创建聊天室成功,请点[<A HREF=\"/Blank?session=" +
                speaker->GetKey() + "&message=/join%20" + n + "\" TARGET=\"_top\">" +
                "这里</A>]进入",
            "</font><BR>");
      break;
    case RoomCreation::kHolderFull:
      Reply(*speaker, "<font class=\"sysmessage\">系统信息: 对不起,您已经建了" +
                          std::to_string(bounds.perHolder) +
                          "个聊天室,要等其中一个关闭后才能再建。</font><br>");
      break;
    case RoomCreation::kAllFull:
      Reply(*speaker,
            "<font class=\"sysmessage\">系统信息: 对不起,自建聊天室已满,请以后再建。</font><br>");
      break;
    // Any result not named above is answered as a room that already exists, so a new RoomCreation
    // value needs its own case.
    default:
      Reply(*speaker, "<font class=\"sysmessage\">系统信息: 聊天室已经存在。</font><br>");
      break;
  }
}

void Join(CRequestContext& ctx, const char* target, const char* rest) {
  UserRef speaker = ctx.user;
  if (!speaker || RoomRegistry() == nullptr) return;
  std::string kind = Text(rest);
  // The system kind is kept for a speaker listed as manager under kNoRoomName; for others it
  // quietly becomes the user kind, as does a missing kind. Other texts pass through unchanged.
  if (kind.empty() || (kind == kSystemKind && !IsManagerOf(speaker->GetName(), kNoRoomName)))
    kind = kUserKind;
  std::string n = Text(target);
  if (n.empty() || !HasNoRefusedRoomByte(n.c_str())) {
    Reply(*speaker, kSysInfoFrom, "聊天室名字不能包含特殊字符，请换一个名字</font><br>", "#ff0000");
    return;
  }
  // size() counts bytes: 30 ASCII letters pass and 31 are refused, while a name in multi-byte
  // characters reaches the limit with fewer characters.
  if (n.size() > kMaxRoomName) {
    Reply(*speaker, kSysInfoFrom, "聊天室名字太长(>30)，请换一个名字</font><br>", "#ff0000");
    return;
  }
  // A speaker who names his own room, by name or key, just gets the frameset again. This comes
  // before the choice of path, so a POST naming that room creates nothing.
  if (n == speaker->RoomName() || n == speaker->RoomKey()) {
    WriteFrameSet(ctx, speaker);
    return;
  }
  // The logon list is tested before the method, so a POST from there enters a room and does not
  // create one.
  if (ctx.inLogonList)
    EnterFromLogonList(ctx, n);
  else if (IsGet(ctx))
    MoveToRoom(ctx, n);
  else
    CreateFromForm(ctx, n, kind);
}

void Rm(CRequestContext& ctx, const char* target) {
  UserRef speaker = ctx.user;
  // A speaker who is not the top manager, or who names no room, gets no answer at all.
  if (!speaker || !IsTopManager(speaker->GetName()) || !Present(target)) return;
  if (ManagerList() != nullptr) ManagerList()->RemoveRoomManagers(target);
  RemoveRoom(target, NodeId().c_str(), 1);
  Reply(*speaker, "<font class=\"sysmessage\">删除聊天室成功</font><br>");
  if (speaker->RoomName() == target) {
    ctx.user.reset();
    ctx.room.reset();
  }
}

void Lock(CRequestContext& ctx, const char* target, bool lock) {
  UserRef speaker = ctx.user;
  if (!speaker || RoomRegistry() == nullptr) return;
  std::string n = Present(target) ? target : speaker->RoomName();
  // The right is checked against the room being locked, not the one the speaker sits in, so a
  // manager of "Hall" can lock it from elsewhere.
  if (!IsManagerOf(speaker->GetName(), n)) {
    Reply(*speaker, "<font class=\"sysmessage\">系统信息: 对不起,你不是(" + n + ")的管理员," +
                        (lock ? "锁定" : "解锁") + "失败。</font><br>");
    return;
  }
  RoomRef room = RoomRegistry()->FindByName(n.c_str());
  if (room) {
    room->SetLocked(lock ? 1 : 0);
    Reply(*speaker, std::string("<font class=\"sysmessage\">") + (lock ? "锁定" : "解锁") +
                        "聊天室(" + n + ")成功</font><br>");
  } else if (lock) {
    Reply(*speaker, "<font class=\"sysmessage\">聊天室(" + n + ")已经被锁定</font><br>");
  }
}

}  // namespace
}  // namespace commands

void JoinCommand(CRequestContext& ctx, const char* target, const char* rest) {
  // The raw flag makes Guarded print this text exactly as it stands, without its usual prefix or
  // line feed.
  commands::Guarded(
      "catch in d-join", [&] { commands::Join(ctx, target, rest); }, true);
}

void RmCommand(CRequestContext& ctx, const char* target, const char*) {
  commands::Guarded("RmCommand", [&] { commands::Rm(ctx, target); });
}

void LockRoomCommand(CRequestContext& ctx, const char* target, const char*) {
  commands::Guarded("LockRoomCommand", [&] { commands::Lock(ctx, target, true); });
}

void UnlockRoomCommand(CRequestContext& ctx, const char* target, const char*) {
  commands::Guarded("UnlockRoomCommand", [&] { commands::Lock(ctx, target, false); });
}
