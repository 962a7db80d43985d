// A posted line of speech: a public line to the room or a whisper to one user.
#pragma once

struct CRequestContext;

// Speaks text (the whole "message" field) for ctx.user in ctx.room, with the request's
// addressee, "towhoway", "addsays", "UserAction" and colour. Nothing when the speaker
// may not speak, or is in no room (no room for the request, or still in the logon
// list). Writes the room's chat log; the speaker alone gets a notice when the
// addressee is not in the room or is busy. Safe from any request thread.
void PostSpeech(CRequestContext& ctx, const char* text);
