// Chat commands that act on rooms: entering and creating rooms, removing them, locking
// and unlocking them.
//
// Each takes the request's context (speaker ctx.user, request's room ctx.room), the
// parser's target word and rest (nullptr when absent). Answers go to push streams
// through the delivery port; only a room change (the new frameset) and a full room (a notice
// page) write into the response. Safe from any request thread.
#pragma once

#include "chat/UserSession.h"

struct CRequestContext;

// JOIN and CREATE: from the logon list (at most 5 users in the room), between rooms
// (a GET), or creating a room (a POST). After a move ctx.user and ctx.room are the new
// record and its room, or empty when the new record is gone (then nothing is written
// and the rest of the request runs as for a request without a user).
void JoinCommand(CRequestContext& ctx, const char* target, const char* rest);
// RM (top manager): removes the room and its manager entries. When the room was the
// speaker's own, ctx.user and ctx.room are emptied: his record went with it.
void RmCommand(CRequestContext& ctx, const char* target, const char* rest);
// LOCKROOM and UNLOCKROOM (a manager of the named room, the speaker's room when absent).
void LockRoomCommand(CRequestContext& ctx, const char* target, const char* rest);
void UnlockRoomCommand(CRequestContext& ctx, const char* target, const char* rest);

// The user waits in his locked room for approval: when the room's newest manager is in
// the room, the room hears notice (a kind-8 line from "name:node") and every manager
// present (is-manager 1, on any node) gets the links that approve or refuse him, each
// with his own session key, as a type-6 line to his key alone.
void RequestApproval(const UserRef& user, const char* nodeId, const char* notice);
// The notices of a user who waits: entering from the logon list, moving from a room.
extern const char kWaitingToSpeakNotice[];  // "申请在本聊天室聊天,正在等待批准"
extern const char kWaitingToEnterNotice[];  // "申请进入本聊天室,正在等待批准"
