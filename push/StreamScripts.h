// The scripts that keep a chat window in step with the server besides its lines: the
// heartbeat of the message stream and the frameset's watch on it, the reload of the
// user list frame, and the move of the whole window to the page of an ended session.
#pragma once

#include <string>
#include <string_view>

// [network] stream_heartbeat of the cycle (chat/CycleSettings.h): seconds between two
// heartbeats of every message stream; 0 sends none.
int StreamHeartbeatSeconds();

// One heartbeat in a message stream: tells the frameset's watch that the stream lives.
std::string_view HeartbeatScript();

// The frameset's watch (a script element, for its head) for streams that beat every
// heartbeatSeconds: when no beat came for twice that and a second, the message frame
// says that the connection is lost, and once the server answers again the frame is
// opened anew from its own source (same session), with back-off from 1 s to 30 s.
std::string StreamWatchScript(int heartbeatSeconds);

// Reloads the user list frame of the window whose message stream runs it.
std::string_view UserListReloadScript();

// Shows the site page page (a file name from EndedSessionPage, chat/KickBan.h) in the
// top window when it runs in a frame; nothing when it runs in the top window itself.
std::string TopWindowScript(const char* page);
