// Every path that removes a user from a room sends his leave line (and counts him out)
// only after the registry lock and every user-list lock are released: a delivery walk
// made under them holds every other thread's lookups ("n2roomlist" waits time out).
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "chat/Cycle.h"
#include "chat/KickBan.h"
#include "chat/ModerationLists.h"
#include "chat/PasswordList.h"
#include "chat/RoomEvents.h"
#include "chat/RoomList.h"
#include "host/ServerMain.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

namespace {
const char kLeaveText[] = "离开了聊天室 ";  // the test world's MSG_LEFT_THE_ROOM

struct Row {
  const char* path;
  const char* room;  // where bob stands
  std::function<void()> remove;
  int leaveLines;  // 1, or 0 for a silent removal
  bool roomStays;  // the room is still registered afterwards (then bob is counted out)
};

// The locks that must be free during a delivery: the registry's, the logon list's and
// the user-list lock of every room the test knows (also of rooms already unlinked).
std::string HeldLocks(const std::vector<RoomRef>& rooms) {
  std::string held;
  if (RoomRegistry() != nullptr && RoomRegistry()->Lock().HeldByThisThread()) held += "n2roomlist ";
  if (LogonList() != nullptr && LogonList()->Lock().HeldByThisThread()) held += "logon list ";
  for (const RoomRef& r : rooms)
    if (r->Users().Lock().HeldByThisThread()) held += r->GetName() + " list ";
  return held;
}

// bob's record in room, looked up without touching his activity.
UserRef Bob(const char* room) { return RoomNamed(room)->Users().FindByKey("kbob"); }
}  // namespace

TEST(RetireAfterUnlock, LeaveLinesGoOutWithNoListLockHeld) {
  const Row rows[] = {
      {"logout", "大厅", [] { DoOut(Bob("大厅"), "n1"); }, 1, true},
      {"expiry through the registry walk", "大厅",
       [] {
         Bob("大厅")->SetLastActivity(time(nullptr) - 700);  // session_timeout is 600
         RoomNamed("大厅")->Users().AgeSweepForTest(30);
         RoomRegistry()->FindUserSession("nobody", "n1");
       },
       1, true},
      {"kick", "大厅", [] { EXPECT_EQ(Kick("mgr", "bob", "大厅"), 1); }, 0, true},
      {"room removal", "大厅", [] { RemoveRoom("大厅", "n1", 1); }, 1, false},
      {"maintenance", "club",
       [] {
         RoomRef club = RoomNamed("club");
         club->RemovePerson();  // empty by its count, though bob is still in its list
         club->SetEmptySince(time(nullptr) - 1000);
         RoomRegistry()->AgeMaintenanceForTest(60);
         RoomRegistry()->RemoveOldRooms();
       },
       1, false},
      {"shutdown", "大厅",
       [] {
         FreeGlobals();
         LoadGlobals();  // the world's teardown frees a cycle of its own
       },
       1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    TestWorld world(TestWorld::kRooms);
    MakeRoom("club", nullptr, 0);
    ManagerList()->AddManager("mgr", "大厅");
    AddToRoom("大厅", "mgr", "kmgr");
    AddToRoom(row.room, "bob", "kbob");  // the test keeps no reference to him
    RoomRef room = RoomNamed(row.room);
    std::vector<RoomRef> rooms;
    for (const RoomRef& r : RoomRegistry()->Snapshot()) rooms.push_back(r);
    int leaveLines = 0;
    std::string heldDuringLeave;
    world.server.onDelivery = [&](const Delivery& d) {
      if (d.text.rfind(kLeaveText, 0) != 0) return;
      if (d.from == "bob") ++leaveLines;
      heldDuringLeave += HeldLocks(rooms);
    };
    world.server.Clear();

    row.remove();

    world.server.onDelivery = nullptr;
    EXPECT_EQ(leaveLines, row.leaveLines);
    EXPECT_EQ(heldDuringLeave, "") << "locks held while the leave line went out";
    EXPECT_FALSE(room->Users().FindByKey("kbob")) << "bob is out of the list";
    EXPECT_EQ(RoomNamed(row.room) == room, row.roomStays);
    if (row.roomStays) {
      EXPECT_EQ(room->GetPeopleCount(), 1) << "bob is counted out, mgr stays";
    }
  }
}

// The record only says what its removal takes; the retire step posts it, once.
TEST(Retirement, ARemovedRecordSaysWhatItTakesOnce) {
  const struct {
    const char* room;
    int removalMode;
    bool announce;
    bool countOut;
  } cases[] = {
      {"大厅", 0, true, true},
      {"大厅", 1, false, true},  // a silent removal still counts him out
      {kNoRoomName, 0, true, false},
      {kNoRoomName, 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.room) + " mode " + std::to_string(c.removalMode));
    CUserSession user("bob", "", "7", "red", c.room, "n1", "kbob", 0, "");
    user.SetRemovalMode(c.removalMode);
    CUserSession::CRetirement first = user.TakeRetirement();
    EXPECT_EQ(first.announce, c.announce);
    EXPECT_EQ(first.countOut, c.countOut);
    CUserSession::CRetirement again = user.TakeRetirement();
    EXPECT_FALSE(again.announce || again.countOut);
  }
}
