#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "chat/ChatGlobals.h"
#include "chat/Cycle.h"
#include "chat/ModerationLists.h"
#include "chat/RoomList.h"
#include "foundation/Settings.h"
#include "foundation/TextBuffer.h"
#include "support/TestWorld.h"

namespace {
RoomRef NewRoom(const char* name, int permanent = 0) {
  return std::make_shared<CRoomSession>(name, "", permanent);
}

UserRef RoomUser(const RoomRef& room, const char* name, const char* key) {
  return std::make_shared<CUserSession>(name, "", room->GetKey().c_str(), "red",
                                        room->GetName().c_str(), "n1", key, 0, "1.2.3.4");
}
}  // namespace

class RoomRegistry : public WorldTest {};

TEST(RoomSession, MadeEmptyAndCountsNeverBelowZero) {
  CRoomSession room("r", "", 0);
  EXPECT_EQ(room.GetKind(), "");
  EXPECT_EQ(room.GetBackground(), "");
  EXPECT_EQ(room.IsLocked(), 0);
  EXPECT_EQ(room.GetPeopleCount(), 0);
  room.AddPerson();
  room.AddPerson();
  EXPECT_EQ(room.RemovePerson(), 1);
  room.SetEmptySince(1);
  EXPECT_EQ(room.RemovePerson(), 0);
  EXPECT_GE(room.EmptySince(), time(nullptr) - 1);
  EXPECT_EQ(room.RemovePerson(), 0);
  room.SetKind("x");
  room.SetKind("");
  EXPECT_EQ(room.GetKind(), "");
}

TEST_F(RoomRegistry, AddGivesUniqueKeysAndCountsIntoExistingRoom) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    int existed = -1;
    std::string key =
        ::RoomRegistry()->AddRoom(NewRoom(("r" + std::to_string(i)).c_str()), existed);
    EXPECT_EQ(existed, 0);
    int n = std::stoi(key);
    EXPECT_TRUE(n >= 1 && n <= 32768);
    keys.insert(key);
  }
  EXPECT_EQ(keys.size(), 50u);
  EXPECT_EQ(::RoomRegistry()->Count(), 50);

  RoomRef r7 = ::RoomRegistry()->FindByName("r7");
  ASSERT_TRUE(r7);
  EXPECT_EQ(r7->GetPeopleCount(), 0);
  RoomRef offer = NewRoom("r7");
  int existed = 0;
  EXPECT_EQ(::RoomRegistry()->AddRoomAndCount(offer, existed), r7->GetKey());
  EXPECT_EQ(existed, 1);
  EXPECT_EQ(r7->GetPeopleCount(), 1);
  EXPECT_EQ(offer->GetKey(), "");  // the offer was not linked
  EXPECT_EQ(::RoomRegistry()->Count(), 50);
  EXPECT_EQ(::RoomRegistry()->FindByKey(r7->GetKey().c_str()), r7);
  EXPECT_EQ(::RoomRegistry()->KeyForName("r7"), r7->GetKey());

  r7->SetEmptySince(1);
  EXPECT_EQ(::RoomRegistry()->RemovePersonByKey(r7->GetKey().c_str()), 1);
  EXPECT_GE(r7->EmptySince(), time(nullptr) - 1);
  EXPECT_EQ(::RoomRegistry()->RemovePersonByKey("no-such-key"), 0);
  int total = -1;
  ::RoomRegistry()->AllCount(total);
  EXPECT_EQ(total, 0);
}

TEST_F(RoomRegistry, UserWalksSkipRoomsWithoutPeople) {
  int existed = 0;
  ::RoomRegistry()->AddRoomAndCount(NewRoom("a"), existed);
  ::RoomRegistry()->AddRoom(NewRoom("b"), existed);
  RoomRef a = ::RoomRegistry()->FindByName("a");
  RoomRef b = ::RoomRegistry()->FindByName("b");
  a->Users().Append(RoomUser(a, "ann", "ka"));
  b->Users().Append(RoomUser(b, "bob", "kb"));  // listed, but b counts nobody

  EXPECT_EQ(::RoomRegistry()->FindUserSession("ka", "n1"), a->Users().FindByKey("ka"));
  EXPECT_FALSE(::RoomRegistry()->FindUserSession("kb", "n1"));
  EXPECT_EQ(::RoomRegistry()->KeyForNameOnNode("ann", "n1"), "ka");
  EXPECT_EQ(::RoomRegistry()->KeyForNameOnNode("bob", "All_NodeId"), "");
  CTextBuffer found;
  ::RoomRegistry()->SearchUserByName("bob", found, 0);
  EXPECT_TRUE(found.Empty());
  b->AddPerson();
  EXPECT_TRUE(::RoomRegistry()->FindUserSession("kb", "n1"));
  ::RoomRegistry()->SearchUserByName("bob", found, 0);
  EXPECT_STREQ(found.CStr(), "bob:b&nbsp;");
  int total = 0;
  ::RoomRegistry()->AllCount(total);
  EXPECT_EQ(total, 2);
}

TEST_F(RoomRegistry, RemoveOldRoomsTakesOnlyLongEmptyRunTimeRooms) {
  int existed = 0;
  ::RoomRegistry()->AddRoom(NewRoom("old"), existed);
  ::RoomRegistry()->AddRoom(NewRoom("fresh"), existed);
  ::RoomRegistry()->AddRoom(NewRoom("perm", 1), existed);
  ::RoomRegistry()->AddRoomAndCount(NewRoom("busy"), existed);
  ::RoomRegistry()->FindByName("old")->SetEmptySince(time(nullptr) - 901);
  ::RoomRegistry()->FindByName("perm")->SetEmptySince(time(nullptr) - 100000);
  ::RoomRegistry()->FindByName("busy")->SetEmptySince(time(nullptr) - 100000);
  RoomRef old = ::RoomRegistry()->FindByName("old");
  old->Users().Append(RoomUser(old, "ghost", "kg"));  // listed but not counted
  ManagerList()->AddManager("ann", "old");
  ManagerList()->AddManager("ann", "perm");

  // The registry was just made: the first run waits 30 seconds.
  ::RoomRegistry()->RemoveOldRooms();
  EXPECT_EQ(::RoomRegistry()->Count(), 4);

  ::RoomRegistry()->AgeMaintenanceForTest(31);
  ::RoomRegistry()->RemoveOldRooms();
  EXPECT_FALSE(::RoomRegistry()->FindByName("old"));
  EXPECT_TRUE(::RoomRegistry()->FindByName("fresh"));
  EXPECT_TRUE(::RoomRegistry()->FindByName("perm"));
  EXPECT_TRUE(::RoomRegistry()->FindByName("busy"));
  EXPECT_EQ(old->Users().Count(), 0);
  EXPECT_FALSE(ManagerList()->IsManager("ann", "old"));
  EXPECT_TRUE(ManagerList()->IsManager("ann", "perm"));

  // A second run right after waits again.
  ::RoomRegistry()->FindByName("fresh")->SetEmptySince(time(nullptr) - 1000);
  ::RoomRegistry()->RemoveOldRooms();
  EXPECT_TRUE(::RoomRegistry()->FindByName("fresh"));
}

TEST_F(RoomRegistry, RemoveRoomByNameDestroysItsUsers) {
  int existed = 0;
  ::RoomRegistry()->AddRoomAndCount(NewRoom("x"), existed);
  RoomRef x = ::RoomRegistry()->FindByName("x");
  x->Users().Append(RoomUser(x, "ann", "ka"));
  ::RoomRegistry()->RemoveRoomByName("x");
  EXPECT_FALSE(::RoomRegistry()->FindByName("x"));
  EXPECT_EQ(x->Users().Count(), 0);
  ::RoomRegistry()->RemoveRoomByName("x");  // nothing left to remove
  EXPECT_EQ(::RoomRegistry()->Count(), 0);
}

class RoomLoading : public WorldTest {
 protected:
  RoomLoading() : WorldTest("[rooms]\n1 = 大厅\n2 = \"  茶馆\ttea.gif  \"\n3 = 校园\n5 = 不读\n") {}
  // Start-up has loaded these rooms already: each test loads them into an empty registry.
  void SetUp() override {
    DestroyRoomRegistry();
    CreateRoomRegistry();
  }
};

TEST_F(RoomLoading, SettingsThenRoomHomeFileFirstDefinitionWins) {
  world.Write("room4homepage.txt", "茶馆\nab\n\n新房间\r\n大厅\nxyz\n");
  LoadRooms();
  std::vector<std::string> names;
  for (const RoomRef& r : ::RoomRegistry()->Snapshot()) {
    names.push_back(r->GetName());
    EXPECT_EQ(r->GetKind(), "系统");
    EXPECT_EQ(r->IsPermanent(), 1);
    EXPECT_EQ(r->GetPeopleCount(), 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"大厅", "茶馆", "校园", "新房间", "xyz"}));
  EXPECT_EQ(::RoomRegistry()->FindByName("茶馆")->GetBackground(), "tea.gif");
  EXPECT_EQ(::RoomRegistry()->FindByName("大厅")->GetBackground(), "");
}

TEST_F(RoomLoading, MissingRoomHomeFileIsNoError) {
  ::RoomRegistry()->LoadConfiguredRooms("no-such-file.txt");
  EXPECT_EQ(::RoomRegistry()->Count(), 3);
}
