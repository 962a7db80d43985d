// Kick and ban: a manager takes a user out of a room and bars his name or address.
#pragma once

// manager M, target text T (name before ':' cut to 28 bytes), room R.
// Returns 1 when a user was kicked (banned), 0 when nothing happened.
int Kick(const char* manager, const char* target, const char* roomName);
int Ban(const char* manager, const char* target, const char* roomName);

// Why the frames of an ended session get a page of their own: a kick of that session
// (for the ten minutes the kick holds) or a ban of the address asking (twenty minutes).
enum class SessionBar { kNone, kKicked, kBanned };
// Takes "KickBan"; sweeps expired kicks and bans first, as the logon does.
SessionBar BarredSession(const char* sessionKey, const char* address);
// The site page of an ended session: "kicked.html", "banned.html" or "relogon.html".
const char* EndedSessionPage(SessionBar bar);
// Notes that a manager (of another node) took the session with key out of its room: its
// frames get the kick page while the kick holds. Takes "KickBan".
void NoteThrownOutSession(const char* sessionKey);
