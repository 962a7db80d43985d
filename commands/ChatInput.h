// The chat input of a request: a posted line of speech or a typed command.
#pragma once

struct CParsedInput;
struct CRequestContext;

// Runs the parser's result for a request with a user and form mode 0: speech is posted,
// a command row runs its handler, everything else does nothing. A command that moves
// the user replaces ctx.user and ctx.room with the new record and room (or empties them
// when the new record is gone), so the rest of the request never uses the old one.
// Speech and the limited rows (commands/CommandTable.h) first take a token of the
// cycle's line limits (chat/LineLimits.h); a refused one does nothing but tell its
// speaker alone, in a type-6 notice, to slow down.
void RunChatInput(CRequestContext& ctx, const CParsedInput& input);

// The main form's manager buttons (form mode 3 makes the addressee a manager of the
// speaker's room, 4 removes him), under the line limits as the commands are.
void RunManagerButtons(CRequestContext& ctx);
