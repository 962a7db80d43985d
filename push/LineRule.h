// Who hears a line: the one rule that the push delivery applies to each receiver it
// walks and the room history to each line it shows a newcomer.
#pragma once

#include "chat/Line.h"
#include "chat/UserSession.h"

// True when receiver hears line. A line to the managers reaches every receiver with
// is-manager 1; any other line one who stands in line.room and may speak, or else
// only when the line is of type 6 or 21 (notices and refusals reach who may not speak).
// Which receivers are asked is the walk's: a room's users, or the user of the target
// key. Safe from any thread.
bool Hears(const CUserSession& receiver, const Line& line);
