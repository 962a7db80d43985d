// The scripts that keep a chat window in step with the server besides its lines: the
// move of the whole window to the page of an ended session.
#pragma once

#include <string>

// Shows the site page page (a file name from EndedSessionPage, chat/KickBan.h) in the
// top window when it runs in a frame; nothing when it runs in the top window itself.
std::string TopWindowScript(const char* page);
