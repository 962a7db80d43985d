/*
 * Runs the commands a user gives for himself: ignoring, listing, finding, paging, memos, evidence,
 * renaming and presence. The public handlers test ctx.user before entering Guarded, and the inner
 * functions rely on that and use it without a test. Results go to one user's stream through the
 * delivery port, to the room as a notice, or, for the manager and room lists and a search from the
 * logon list, through the page functions. The room registry and the delivery port can be null, so
 * the functions that need them test them first.
 */
#include "commands/PersonalCommands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "accounts/Accounts.h"
#include "chat/Cycle.h"
#include "chat/Delivery.h"
#include "chat/NameRules.h"
#include "chat/RoomList.h"
#include "commands/HelpText.h"
#include "commands/Replies.h"
#include "foundation/Console.h"
#include "foundation/Logs.h"
#include "foundation/TextBuffer.h"
#include "pages/HtmlEscape.h"
#include "pages/Listings.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/RequestContext.h"

namespace commands {
namespace {

// Gives an empty name when the request has no room, so lists and pages can still be sent to a user
// outside one.
std::string RequestRoomName(const CRequestContext& ctx) {
  return ctx.room ? ctx.room->GetName() : "";
}

// ---------------------------------------------------------------- ignoring

void Ignore(CRequestContext& ctx, const char* target) {
  std::string w = Text(target);
  // The everybody entry is a choice of addressee and not a user, so it cannot be ignored; Unig
  // refuses it likewise.
  if (w.empty() || w == kEverybody) return;
  // A full list tells the speaker only; the room hears of ignores that took effect.
  if (!ctx.user->Ignore(w.c_str())) return;
  RoomNotice(*ctx.user, ctx.user->GetName() + "屏蔽了", "(" + NoMarkup(w) + ")的发言", "#000077",
             kLinePublic);
}

void Unig(CRequestContext& ctx, const char* rest) {
  std::string r = Text(rest);
  if (r.empty() || r == kEverybody) return;
  ctx.user->Unignore(r.c_str());
  RoomNotice(*ctx.user, ctx.user->GetName() + "解除对", "(" + NoMarkup(r) + ")的屏蔽", "#000077",
             kLinePublic);
}

// Tells the speaker whom he ignores (or that he ignores nobody).
void IgnoreList(CRequestContext& ctx) {
  // A copy of the names, so the loop below does not depend on the user's own list staying
  // unchanged.
  std::vector<std::string> names = ctx.user->IgnoreList();
  std::string list;
  if (names.empty()) {
    list = "<font class=message>您没有屏蔽任何人!";
  } else {
    list = "<font class=message>屏蔽人员名单:<br> ";
    for (const std::string& n : names) list += n + "<br>";
  }
  if (DeliveryPort() == nullptr) return;
  // The list stands where a speech line has the speaker's name, and the closing tag where it has
  // the body. The font tag opened in the list is closed only when the two are shown in that order.
  DeliveryPort()->Deliver(Line::ToUser(ctx.user->GetKey(), ctx.user->RoomName(), kLineNotice,
                                       "#FF0000", list, "</font>", ctx.user->GetName()));
}

// ---------------------------------------------------------------- lists

void Users(CRequestContext& ctx) {
  if (RoomRegistry() == nullptr || DeliveryPort() == nullptr) return;
  std::string key = ctx.user->GetKey();
  CTextBuffer list;
  AppendRoomsWithPeople(*RoomRegistry(), list, key.c_str());
  // Closes the font tag that the heading opens; the heading is delivered ahead of this list.
  list.Append("</font><br>");
  int total = 0;
  // AllCount returns the number of people through its argument.
  RoomRegistry()->AllCount(total);
  std::string heading = "<font class=\"sysmessage\">在线总人数:" + std::to_string(total);
  DeliveryPort()->Deliver(
      Line::ToUser(key, RequestRoomName(ctx), kLineNotice, "#0000ff", heading, list.CStr(), ""));
}

void Find(CRequestContext& ctx, const char* target) {
  // In the logon list the search is answered by the page: the name comes from the "fun" form
  // field, target is not used, and without a page nothing is shown.
  if (ctx.inLogonList) {
    ConsoleLine("find1");
    if (ctx.page != nullptr) DoFind(*ctx.page, FormField(ctx, "fun"));
    return;
  }
  if (!Present(target) || RoomRegistry() == nullptr || DeliveryPort() == nullptr) return;
  CTextBuffer result;
  RoomRegistry()->SearchUserByName(target, result);
  // A result of at most 6 bytes counts as nobody found, so a lone "&nbsp;", which is exactly 6
  // bytes, still gives the offline text. PageEntries applies the same limit to each part.
  result.Append(result.Length() <= 6 ? "(不在线)</font><br>" : "</font><br>");
  // The gap between "font" and "class" is an ideographic space, as the pages have it.
  std::string heading = "<font\u3000class=\"message\">查找(" + NoMarkup(target) + ")结果:";
  // Sent to the session that made the request, with the font tag opened in the heading and closed
  // at the end of the result.
  DeliveryPort()->Deliver(Line::ToUser(ctx.session, ctx.user->RoomName(), kLineNotice, "#ff0000",
                                       heading, result.CStr(), ""));
}

// ---------------------------------------------------------------- paging

// The "name:room" entries of a search result: at most 10 that are longer than 6 bytes
// and hold a ':', each cut to 250 bytes.
std::vector<std::string> PageEntries(const std::string& found) {
  static const std::string kSeparator = "&nbsp;";
  std::vector<std::string> kept;
  size_t start = 0;
  // In "ann:Hall&nbsp;bob:Den" the first part is bytes 0 to 7, the next starts at 8 + 6 = 14, and
  // both are kept. start may equal the size after a trailing separator; substr then gives an empty
  // part, which is dropped.
  while (kept.size() < 10 && start <= found.size()) {
    size_t end = found.find(kSeparator, start);
    // With no further separator, npos is passed on as the length and takes the remainder of the
    // text.
    std::string part = found.substr(start, end == std::string::npos ? end : end - start);
    if (part.size() > 6 && part.find(':') != std::string::npos) kept.push_back(Cut(part, 250));
    if (end == std::string::npos) break;
    start = end + kSeparator.size();
  }
  return kept;
}

// Pages a user wherever he is found. The registry's search gives text, PageEntries splits it into
// name and room, and each entry is looked up again to reach the live user, because only he has the
// key and node a line needs.
void Message(CRequestContext& ctx, const char* target, const char* rest) {
  if (!Present(target) || RoomRegistry() == nullptr || DeliveryPort() == nullptr) return;
  const UserRef& speaker = ctx.user;
  std::string name = NamePart(target);
  CTextBuffer found;
  RoomRegistry()->SearchUserByName(name.c_str(), found);
  std::vector<std::string> entries = PageEntries(found.CStr());
  // Prepared once for all entries. The second flag lets the text make links, as it does for the
  // text of a speech line.
  std::string content = ShownTyped(Text(rest), TypedRulesNow(false, true));
  std::string node = NodeId();
  std::string speakerName = speaker->GetName();
  std::string requestRoom = RequestRoomName(ctx);
  for (const std::string& entry : entries) {
    std::string label = Cut(entry, 39);
    // The room is what follows the first ':', so "ann:Hall" looks up "Hall". PageEntries keeps
    // only entries with a ':', so find succeeds here.
    RoomRef room = RoomRegistry()->FindByName(entry.substr(entry.find(':') + 1).c_str());
    if (!room) continue;
    // The search result is a snapshot: the user may have left, or the room may be gone, by the
    // time of this lookup, and such an entry is skipped.
    UserRef paged = room->Users().FindUserByName(name.c_str());
    if (!paged) continue;
    std::string pagedKey = Cut(paged->GetKey(), 39);
    std::string pagedNode = paged->NodeId();
    // A line is addressed by key and tagged with a node, so a user lacking either cannot be paged.
    if (pagedKey.empty() || pagedNode.empty()) continue;
    std::string line = "<font class=\"message\" > 传呼:(<a href=javascript:parent.choose('" +
                       speakerName + "'); target=form>" + speakerName + "</A>:" + requestRoom +
                       ")  呼 (<a href=javascript:parent.choose('" + name + "'); target=form>" +
                       label + "</a>)<br>内容: " + content + "</font><br>";
    // Someone who pages himself gets only the copy below, not two.
    if (pagedKey != ctx.session)
      DeliveryPort()->Deliver(
          Line::ToUser(pagedKey, room->GetName(), kLinePage, ctx.colour, speakerName, line, name)
              .Tagged(node, pagedNode));
    // The speaker's copy goes out once per entry reached, so a name found in three rooms shows him
    // three lines, each with its own label.
    DeliveryPort()->Deliver(
        Line::ToUser(ctx.session, requestRoom, kLinePage, ctx.colour, speakerName, line, name)
            .Tagged(node, pagedNode));
  }
  if (entries.empty())
    Reply(*speaker, "<font class=\"sysmessage\">系统信息: 传呼对象不在线</font><br>", " ");
}

// ---------------------------------------------------------------- records and self

void Evidence(CRequestContext& ctx) {
  const UserRef& speaker = ctx.user;
  // The speaker's own room, found by key, names the evidence; the confirmation below needs the
  // request's room instead.
  RoomRef room =
      RoomRegistry() != nullptr ? RoomRegistry()->FindByKey(speaker->RoomKey().c_str()) : nullptr;
  std::string roomName = room ? room->GetName() : "";
  // Written before the tests below, so the evidence is kept even when no confirmation can be
  // delivered. Without a room the writer gets a null name.
  WriteEvidence(speaker->GetName().c_str(), room ? roomName.c_str() : nullptr);
  if (!ctx.room || DeliveryPort() == nullptr) return;
  DeliveryPort()->Deliver(Line::ToUser(speaker->GetKey(), ctx.room->GetName(), kLineWhisper,
                                       CycleSettings().fgcolor, CycleSettings().msgSystem,
                                       CycleSettings().msgEvidenceRecorded, ""));
}

void Rename(CRequestContext& ctx, const char* rest) {
  // Both sets are passed with sizeof minus 1, which leaves out the string's terminating zero byte.
  static const char kIllegal[] = " :<>=;#%&";  // beside the control bytes
  static const char kIllegalInFiles[] = "/\\*?\"|'";
  static const char kIllegalReply[] =
      "<font class=\"sysmessage\">系统信息:要改的昵称中有非法字符</font><br>";
  if (!Present(rest)) return;
  // The checks from here on apply to the bare name, before GUEST is put in front.
  std::string nn = NamePart(Cut(rest, 148));
  if (nn.empty()) return;
  const UserRef& speaker = ctx.user;
  if (HasControlByte(nn) || HasAnyOf(nn, kIllegal, sizeof kIllegal - 1)) {
    Reply(*speaker, kIllegalReply);
    return;
  }
  if (HasAnyOf(nn, kIllegalInFiles, sizeof kIllegalInFiles - 1)) {
    ConsoleLine("illeagle char \n");
    Reply(*speaker, kIllegalReply);
    return;
  }
  // Counts bytes: 15 pass and 16 are refused. With the 5 bytes of GUEST the full name is at most
  // 20.
  if (nn.size() > 15) {
    ConsoleLine("name to long\n");
    Reply(*speaker,
          "<font class=\"sysmessage\">系统信息:要改的名字太长，不能超过15个字符</font><br>");
    return;
  }
  std::string full = "GUEST" + nn;
  // Only the request's room is searched, and any hit for the full name blocks the change. With no
  // room or an empty one there is nobody to clash with.
  if (ctx.room && ctx.room->GetPeopleCount() > 0) {
    CTextBuffer found;
    ctx.room->Users().SearchUserByName(full.c_str(), found);
    if (!found.Empty()) {
      Reply(*speaker, "<font class=\"sysmessage\">系统信息:本房间已有此用户</font><br>");
      return;
    }
  }
  // Must come before SetName: the notice reads the old name from the speaker, and afterwards both
  // names in it would be the same.
  RoomNotice(*speaker,
             "<font class=\"sysmessage\">系统信息: " + speaker->GetName() + " 改名为 " + full +
                 "</font><br>",
             " ", "#000077", kLineNotice);
  speaker->SetName(full.c_str());
}

bool IsRegisteredUser(const std::string& name) { return AccountExists(name.c_str()); }

void Memo(CRequestContext& ctx, const char* target, const char* rest) {
  // A memo without an addressee or without text is dropped with no reply.
  if (!Present(target) || !Present(rest)) return;
  std::string w = target;
  const UserRef& speaker = ctx.user;
  if (IsRegisteredUser(w)) {
    // The archive is shown as it is at the addressee's next stream: the text is filed
    // as text, never as markup. A full archive (or one that cannot be written) takes
    // no more, and the speaker is told.
    std::string text = KeepCharRefs() ? MarkupEscapeKeepingCharRefs(rest) : MarkupEscape(rest);
    if (WriteMemo(speaker->GetName().c_str(), w.c_str(), text.c_str()))
      Reply(*speaker, "<font class=\"sysmessage\">系统信息:你对 (" + NoMarkup(w) +
                          ") 的留言成功！</font><br>");
    else
      Reply(*speaker, "<font class=\"sysmessage\">系统信息:你对 (" + NoMarkup(w) +
                          ") 的留言失败!</font><br>");
  } else {
    Reply(*speaker, "<font class=\"sysmessage\">系统信息:你对 (" + NoMarkup(w) +
                        ") 的留言失败!留言对象不是系统的注册用户!</font><br>");
  }
}

// The words are compared exactly and the parser upper-cases only the keyword, so "/SETSTATE Busy"
// changes nothing. Presence 1 is the value that makes speech addressed to this user answer with
// the busy notice.
void SetState(CRequestContext& ctx, const char* rest) {
  std::string state = Text(rest);
  if (state == "online")
    ctx.user->SetPresence(0);
  else if (state == "busy")
    ctx.user->SetPresence(1);
  else if (state == "hide")
    ctx.user->SetPresence(2);
}

}  // namespace
}  // namespace commands

void IgnoreCommand(CRequestContext& ctx, const char* target, const char*) {
  if (ctx.user) commands::Guarded("IgnoreCommand", [&] { commands::Ignore(ctx, target); });
}

void UnigCommand(CRequestContext& ctx, const char*, const char* rest) {
  if (ctx.user) commands::Guarded("UnigCommand", [&] { commands::Unig(ctx, rest); });
}

void IglistCommand(CRequestContext& ctx, const char*, const char*) {
  if (ctx.user) commands::Guarded("IglistCommand", [&] { commands::IgnoreList(ctx); });
}

void HelpCommand(CRequestContext& ctx, const char* target, const char*) {
  // Tested outside Guarded because the lambda uses the user, the room and the port without further
  // checks.
  if (!ctx.user || !ctx.room || DeliveryPort() == nullptr) return;
  commands::Guarded("HelpCommand", [&] {
    std::string text = HelpText(commands::Text(target));
    DeliveryPort()->Deliver(Line::ToUser(ctx.user->GetKey(), ctx.room->GetName(), kLineNotice,
                                         "#ff0000", "   ", text, ""));
  });
}

void MlistCommand(CRequestContext& ctx, const char*, const char*) {
  // Without a page in the request the command does nothing, even for a known user; LIST has the
  // same condition.
  if (!ctx.user || ctx.page == nullptr) return;
  commands::Guarded("MlistCommand", [&] { ShowManager(ctx.user->GetKey().c_str()); });
}

void ListCommand(CRequestContext& ctx, const char* target, const char*) {
  if (!ctx.user || ctx.page == nullptr) return;
  commands::Guarded("ListCommand",
                    [&] { ShowRoom(ctx.user->GetKey().c_str(), commands::Text(target).c_str()); });
}

void UsersCommand(CRequestContext& ctx, const char*, const char*) {
  if (ctx.user) commands::Guarded("UsersCommand", [&] { commands::Users(ctx); });
}

void FindCommand(CRequestContext& ctx, const char* target, const char*) {
  if (ctx.user) commands::Guarded("FindCommand", [&] { commands::Find(ctx, target); });
}

void MessageCommand(CRequestContext& ctx, const char* target, const char* rest) {
  if (ctx.user) commands::Guarded("cmd_message", [&] { commands::Message(ctx, target, rest); });
}

void EvidenceCommand(CRequestContext& ctx, const char*, const char*) {
  if (ctx.user) commands::Guarded("EvidenceCommand", [&] { commands::Evidence(ctx); });
}

void RenameCommand(CRequestContext& ctx, const char*, const char* rest) {
  if (ctx.user) commands::Guarded("RenameCommand", [&] { commands::Rename(ctx, rest); });
}

// The MEMO row takes a target, so "/MEMO ann call me" arrives as target "ann" and rest "call me".
void MemoCommand(CRequestContext& ctx, const char* target, const char* rest) {
  if (ctx.user) commands::Guarded("MemoCommand", [&] { commands::Memo(ctx, target, rest); });
}

// SETSTATE takes no target, so the state word arrives in rest.
void SetStateCommand(CRequestContext& ctx, const char*, const char* rest) {
  if (ctx.user) commands::Guarded("SetStateCommand", [&] { commands::SetState(ctx, rest); });
}
