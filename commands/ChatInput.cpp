#include "commands/ChatInput.h"

#include "chat/Cycle.h"
#include "chat/LineLimits.h"
#include "commands/CommandParser.h"
#include "commands/CommandTable.h"
#include "commands/MessagePosting.h"
#include "commands/ModerationCommands.h"
#include "commands/Replies.h"
#include "foundation/Metrics.h"
#include "pages/RequestContext.h"

namespace {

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

void RunChatInput(CRequestContext& ctx, const CParsedInput& input) {
  if (!ctx.user) return;
  if (input.kind == InputKind::kSpeech) {
    if (WithinLineLimits(ctx)) PostSpeech(ctx, input.rest);
    return;
  }
  if (input.kind != InputKind::kCommand || input.command->handler == nullptr) return;
  const CCommand& row = *input.command;
  if (row.limited && !WithinLineLimits(ctx)) return;
  row.handler(ctx, input.target, input.rest);
}

void RunManagerButtons(CRequestContext& ctx) {
  if (ctx.user && WithinLineLimits(ctx)) ManagerButtons(ctx);
}
