// The bounds on the rooms that members build: how many one member may hold at once (by
// his name, and again by his address), and how many all of them together. A room is
// held from its creation until it is removed (empty for 15 minutes, or /rm).
#pragma once

struct CRoomBounds {
  int perHolder = 0;  // held rooms of one name, or of one address; 0: no bound
  int held = 0;       // held rooms of this node together; 0: no bound
};

// [limits] rooms_per_user (3 when missing) and [limits] user_rooms (1000 when missing);
// 0 turns either off. Read at each call: cheap, and a test may change the settings.
CRoomBounds RoomBoundsFromSettings();
