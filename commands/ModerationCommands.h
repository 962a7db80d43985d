// Chat commands that act on other users' rights: appointing managers, approving or
// refusing entrants of a locked room, kicking, banning, muting, inspecting a user.
//
// Same calling form as the room commands: the request's context, the parser's target
// word and rest (nullptr when absent). Answers go to push streams through the delivery port;
// none writes into the response. Safe from any request thread.
#pragma once

struct CRequestContext;

// SETMANAGER and REMOVEMANAGER (top manager): change the manager list, reply, and
// replace managerlist.txt.
void SetManagerCommand(CRequestContext& ctx, const char* target, const char* rest);
void RemoveManagerCommand(CRequestContext& ctx, const char* target, const char* rest);
// The main form's two buttons (form mode 3 or 4), for the top manager.
void ManagerButtons(CRequestContext& ctx);
// AUTHORIZE and REFUSE (a manager of his own locked room): the room line, and the
// AUTH or REFU node record when the named user is in the room.
void AuthorizeCommand(CRequestContext& ctx, const char* target, const char* rest);
void RefuseCommand(CRequestContext& ctx, const char* target, const char* rest);
// KICK and BAN: the top manager can never be the target; a refusal is answered.
void KickCommand(CRequestContext& ctx, const char* target, const char* rest);
void BanCommand(CRequestContext& ctx, const char* target, const char* rest);
// ESTOP and UNESTOP (a manager of the speaker's room or the top manager).
void EstopCommand(CRequestContext& ctx, const char* target, const char* rest);
void UnestopCommand(CRequestContext& ctx, const char* target, const char* rest);
// WHOIS (top manager): address and seconds in the room of a user of the request's room.
void WhoisCommand(CRequestContext& ctx, const char* target, const char* rest);
