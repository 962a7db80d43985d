// The history of a room as the fragments of the message stream: what a user who opens
// his stream sees of the lines said before he came.
#pragma once

#include <string>

#include "chat/RoomSession.h"
#include "chat/UserSession.h"

// The lines kept by room's history that receiver hears (push/LineRule.h: a user who may
// not speak gets only types 6 and 21), each in the very form it would have had in his
// stream live (his ignore list applies), inside
//   <div class="history"><div class="historyhead">最近的聊天记录:</div> ... </div>
// or "" when there is no such line. Safe from any thread; takes no list lock.
std::string HistoryFragments(const UserRef& receiver, const RoomRef& room);
