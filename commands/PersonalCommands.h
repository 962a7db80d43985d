// Chat commands a user types for himself: ignore lists, help, lists of managers, rooms
// and users, finding and paging users, evidence, renaming, memos and presence.
//
// Same calling form as the room commands. Answers go to the speaker's push stream
// through the delivery port; only FIND from the logon list writes a page into the response.
// Safe from any request thread.
#pragma once

struct CRequestContext;

void IgnoreCommand(CRequestContext& ctx, const char* target, const char* rest);
void UnigCommand(CRequestContext& ctx, const char* target, const char* rest);
void IglistCommand(CRequestContext& ctx, const char* target, const char* rest);
// The help file of the topic (or the default one), only when the request has a room.
void HelpCommand(CRequestContext& ctx, const char* target, const char* rest);
// The manager list and the room list of a kind, pushed into the input form's window.
void MlistCommand(CRequestContext& ctx, const char* target, const char* rest);
void ListCommand(CRequestContext& ctx, const char* target, const char* rest);
// Every non-empty room with its users, under the total of people online.
void UsersCommand(CRequestContext& ctx, const char* target, const char* rest);
// From the logon list: the find page for "fun"; in a room: where the name is online.
void FindCommand(CRequestContext& ctx, const char* target, const char* rest);
// Pages a user (name or name:node) in every room he is in (at most 10), with a copy for
// the speaker; "not online" when he is in none.
void MessageCommand(CRequestContext& ctx, const char* target, const char* rest);
// Records the speaker in the evidence file and confirms when the request has a room.
void EvidenceCommand(CRequestContext& ctx, const char* target, const char* rest);
// Renames the speaker "GUEST" + the new name for this session.
void RenameCommand(CRequestContext& ctx, const char* target, const char* rest);
// Leaves a memo for a registered user. A memo with no text is not written or answered.
void MemoCommand(CRequestContext& ctx, const char* target, const char* rest);
// "online", "busy" or "hide"; anything else changes nothing.
void SetStateCommand(CRequestContext& ctx, const char* target, const char* rest);
