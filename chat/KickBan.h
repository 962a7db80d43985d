// Kick and ban: a manager takes a user out of a room and bars his name or address.
#pragma once

// manager M, target text T (name before ':' cut to 28 bytes), room R.
// Returns 1 when a user was kicked (banned), 0 when nothing happened.
int Kick(const char* manager, const char* target, const char* roomName);
int Ban(const char* manager, const char* target, const char* roomName);
