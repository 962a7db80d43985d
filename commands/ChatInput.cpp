#include "commands/ChatInput.h"

#include "chat/CommandParser.h"
#include "chat/Cycle.h"
#include "chat/LineLimits.h"
#include "commands/MessagePosting.h"
#include "commands/ModerationCommands.h"
#include "commands/PersonalCommands.h"
#include "commands/Replies.h"
#include "commands/RoomCommands.h"
#include "foundation/Metrics.h"
#include "pages/RequestContext.h"

namespace {

using CommandEntry = void (*)(CRequestContext&, const char*, const char*);

// One row per command of the chat form. A limited command reaches other users (a line,
// a room notice, a move that both rooms hear of, a memo) or writes a file: each takes a
// token of the line limits. The others answer the speaker alone.
struct CommandRow {
  int code;
  CommandEntry entry;
  bool limited;
};

const CommandRow kCommands[] = {
    {kCmdIgnore, IgnoreCommand, true},
    {kCmdHelp, HelpCommand, false},
    {kCmdMlist, MlistCommand, false},
    {kCmdList, ListCommand, false},
    {kCmdJoin, JoinCommand, true},
    {kCmdRm, RmCommand, true},
    {kCmdMessage, MessageCommand, true},
    {kCmdSetManager, SetManagerCommand, true},
    {kCmdRemoveManager, RemoveManagerCommand, true},
    {kCmdLockRoom, LockRoomCommand, false},
    {kCmdFind, FindCommand, false},
    {kCmdUnlockRoom, UnlockRoomCommand, false},
    {kCmdAuthorize, AuthorizeCommand, true},
    {kCmdRefuse, RefuseCommand, true},
    {kCmdUsers, UsersCommand, false},
    {kCmdEvidence, EvidenceCommand, true},
    {kCmdKick, KickCommand, true},
    {kCmdBan, BanCommand, true},
    {kCmdUnig, UnigCommand, true},
    {kCmdIglist, IglistCommand, false},
    {kCmdRename, RenameCommand, true},
    {kCmdMemo, MemoCommand, true},
    {kCmdSetState, SetStateCommand, false},
    {kCmdEstop, EstopCommand, true},
    {kCmdUnestop, UnestopCommand, true},
    {kCmdWhois, WhoisCommand, false},
};

// The row of a parser code, or nullptr for the codes that do nothing in the chat form
// (0, 1, 2, 4, 8, 22, 24, 25, 37, 38 and any unknown number).
const CommandRow* RowFor(int code) {
  for (const CommandRow& row : kCommands)
    if (row.code == code) return &row;
  return nullptr;
}

// The client's own words when its speaker types faster than it lets him.
const char kSlowDown[] =
    "<font class=\"sysmessage\">您发言间隔时间过短,请说话慢点......</font><br>";

// Takes the tokens of one limited input of ctx.user. False when a limit refuses it: it
// then does nothing, and its speaker alone is told to slow down.
bool WithinLineLimits(const CRequestContext& ctx) {
  CLineLimits* limits = LineLimits();
  if (limits == nullptr) return true;
  CLineLimits::Verdict verdict = limits->Take(ctx.user->GetKey(), ctx.user->Address());
  if (verdict == CLineLimits::kAllowed) return true;
  metrics::Add(metrics::Get().refusedLines[verdict == CLineLimits::kRefusedBySession
                                               ? metrics::kRefusedBySession
                                               : metrics::kRefusedByAddress]);
  commands::Guarded("LineLimits", [&] { commands::Reply(*ctx.user, kSlowDown); });
  return false;
}

}  // namespace

void RunChatInput(CRequestContext& ctx, int code, char* target, char* rest) {
  if (!ctx.user) return;
  if (code == kCmdSpeech) {
    if (WithinLineLimits(ctx)) PostSpeech(ctx, rest);
    return;
  }
  const CommandRow* row = RowFor(code);
  if (row == nullptr || (row->limited && !WithinLineLimits(ctx))) return;
  row->entry(ctx, target, rest);
}

void RunManagerButtons(CRequestContext& ctx) {
  if (ctx.user && WithinLineLimits(ctx)) ManagerButtons(ctx);
}
