#include "chat/RoomBounds.h"

#include "foundation/Settings.h"

namespace {
constexpr int kDefaultPerHolder = 3;
constexpr int kDefaultHeld = 1000;

int LimitOr(const char* key, int fallback) {
  return *GetSetting("limits", key) ? GetSettingInt("limits", key) : fallback;
}
}  // namespace

CRoomBounds RoomBoundsFromSettings() {
  CRoomBounds bounds;
  bounds.perHolder = LimitOr("rooms_per_user", kDefaultPerHolder);
  bounds.held = LimitOr("user_rooms", kDefaultHeld);
  return bounds;
}
