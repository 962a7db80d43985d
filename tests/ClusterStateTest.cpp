// The shared state of the nodes, in one process: what this node tells of its users and
// what it keeps of the users of another node, in a room or in no room.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "chat/Cycle.h"
#include "chat/ModerationLists.h"
#include "chat/PasswordList.h"
#include "chat/RoomList.h"
#include "cluster/ClusterDelivery.h"
#include "cluster/ClusterState.h"
#include "cluster/Messages.h"
#include "cluster/Wire.h"
#include "foundation/NamedLock.h"
#include "support/TestWorld.h"

namespace {

class ClusterState : public WorldTest {
 protected:
  ClusterState() : WorldTest(TestWorld::kRooms) {}

  // Applies a user record of node n2 for key in room.
  void TellUser(const std::string& key, const std::string& name, const std::string& room) {
    Tell(CWireWriter()
             .Add("U").Add(key).Add(name).Add(room).Add(1).Add("10.0.0.2").Add("red")
             .Add(1).Add(0).Add(0).Text());
  }
  void Tell(const std::string& message) { TellTo(state, "n2", message); }
  static void TellTo(CClusterState& to, const std::string& node, const std::string& message) {
    CMessage read;
    ASSERT_TRUE(ReadMessage(message, read)) << message;
    EXPECT_TRUE(to.Apply(node, read));
  }
  static std::string User(const std::string& key, const std::string& name, const std::string& room,
                          const std::string& address = "10.0.0.2",
                          const std::string& colour = "#FF0000") {
    return CWireWriter()
        .Add("U")
        .Add(key)
        .Add(name)
        .Add(room)
        .Add(1)
        .Add(address)
        .Add(colour)
        .Add(1)
        .Add(0)
        .Add(0)
        .Text();
  }
  static std::string Room(const std::string& name) {
    return CWireWriter().Add("R").Add(name).Add("").Add("").Add(0).Add(0).Text();
  }
  static UserRef InNoRoom(const char* key, const char* node) {
    UserRef u = LogonList()->FindByKey(key);
    return u && u->OnNode(node) ? u : nullptr;
  }
  static UserRef InRoom(const char* room, const char* key) {
    RoomRef r = RoomRegistry()->FindByName(room);
    return r ? r->Users().FindByKey(key) : nullptr;
  }
  // The first message of Changes that names key ("" when none).
  std::string ToldOf(const std::string& key) {
    for (const std::string& m : state.Changes(false)) {
      std::vector<std::string_view> f;
      if (ParseWire(m, f) && f.size() >= 2 && f[1] == key) return m;
    }
    return "";
  }

  CClusterState state;
};

// A user of another node in no room waits in the logon list (not in any room's list),
// moves into the room he enters, and goes with a gone record or with his node.
TEST_F(ClusterState, AnotherNodesUserInNoRoomIsKeptInTheLogonList) {
  TellUser("7", "ann", kNoRoomName);
  UserRef waiting = InNoRoom("7", "n2");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->GetName(), "ann");
  EXPECT_FALSE(RoomRegistry()->FindUserSession("7", "n2"));

  TellUser("7", "ann", "大厅");
  EXPECT_FALSE(InNoRoom("7", "n2"));
  ASSERT_TRUE(InRoom("大厅", "7"));
  EXPECT_TRUE(InRoom("大厅", "7")->OnNode("n2"));

  TellUser("8", "bea", kNoRoomName);
  ASSERT_TRUE(InNoRoom("8", "n2"));
  Tell(CWireWriter().Add("G").Add("8").Text());
  EXPECT_FALSE(InNoRoom("8", "n2"));

  TellUser("9", "cai", kNoRoomName);
  ASSERT_TRUE(InNoRoom("9", "n2"));
  state.DropNode("n2", true);
  EXPECT_FALSE(InNoRoom("9", "n2"));
  EXPECT_FALSE(InRoom("大厅", "7"));
}

// This node tells of its users in no room too, and of their leaving.
TEST_F(ClusterState, ThisNodesUserInNoRoomIsTold) {
  LogonList()->Append(std::make_shared<CUserSession>("dan", "", "0", "red", kNoRoomName,
                                                     TestWorld::kNode, "12", 0, "10.0.0.1"));
  std::vector<std::string_view> f;
  std::string told = ToldOf("12");
  ASSERT_TRUE(ParseWire(told, f)) << told;
  ASSERT_EQ(f.size(), 10u);
  EXPECT_EQ(f[0], "U");
  EXPECT_EQ(f[2], "dan");
  EXPECT_EQ(f[3], kNoRoomName);

  LogonList()->RemoveUser("12", TestWorld::kNode);
  EXPECT_EQ(ToldOf("12"), CWireWriter().Add("G").Add("12").Text());
}

// One other node makes at most so many mirrors and rooms here; past a bound it is told
// on the console once, and its node going frees the users' bound.
TEST_F(ClusterState, WhatOneNodeMakesIsBounded) {
  CClusterState bounded(3, 2);
  testing::internal::CaptureStdout();
  for (int i = 0; i < 6; ++i)
    TellTo(bounded, "n2", User("k" + std::to_string(i), "u" + std::to_string(i), "大厅"));
  for (const char* room : {"房一", "房二", "房三", "房四"}) TellTo(bounded, "n2", Room(room));
  TellTo(bounded, "n3", User("z", "zed", "房五"));  // past the users' bound of n2 only
  const std::string said = testing::internal::GetCapturedStdout();
  int mirrored = 0;
  for (int i = 0; i < 6; ++i) mirrored += InRoom("大厅", ("k" + std::to_string(i)).c_str()) ? 1 : 0;
  EXPECT_EQ(mirrored, 3);
  EXPECT_TRUE(RoomRegistry()->FindByName("房一") && RoomRegistry()->FindByName("房二"));
  EXPECT_FALSE(RoomRegistry()->FindByName("房三") || RoomRegistry()->FindByName("房四"));
  EXPECT_TRUE(InRoom("房五", "z")) << "another node has bounds of its own";
  const std::string usersLine = "peer n2 holds 3 users here";
  const std::string roomsLine = "peer n2 holds 2 rooms here";
  EXPECT_NE(said.find(usersLine), std::string::npos) << said;
  EXPECT_EQ(said.find(usersLine), said.rfind(usersLine)) << "one line, not one per message";
  EXPECT_NE(said.find(roomsLine), std::string::npos) << said;
  EXPECT_EQ(said.find(roomsLine), said.rfind(roomsLine)) << said;

  // A room that went makes way for another; a node that went, for its users.
  CLocalOnlyScope here;
  RoomRegistry()->RemoveRoomByName("房一");
  TellTo(bounded, "n2", Room("房三"));
  EXPECT_TRUE(RoomRegistry()->FindByName("房三"));
  bounded.DropNode("n2", false);
  TellTo(bounded, "n2", User("k9", "u9", "大厅"));
  EXPECT_TRUE(InRoom("大厅", "k9"));
}

// Text of another node that would stand in markup, links or a file is refused; the
// times of its kicks and bans are never later than now.
TEST_F(ClusterState, HostileFieldsAreRefusedAndTimesClamped) {
  struct Case {
    const char* what;
    std::string message;
    const char* key;
    const char* room;
  } cases[] = {
      {"room with a quote", User("h1", "hana", "x');alert(1);//"), "h1", "x');alert(1);//"},
      {"room with markup", Room("<script>房"), nullptr, "<script>房"},
      {"colour with markup", User("h2", "hiro", "大厅", "10.0.0.2", "\"><script>"), "h2", "大厅"},
      {"address not an address", User("h3", "hugo", "大厅", "<b>1.2.3.4</b>"), "h3", "大厅"},
      {"name with a quote", User("h4", "ha\"x", "大厅"), "h4", "大厅"},
  };
  for (const Case& c : cases) {
    Tell(c.message);
    if (c.key != nullptr) {
      EXPECT_FALSE(InRoom(c.room, c.key)) << c.what;
    }
    if (std::string(c.room) != "大厅") {
      EXPECT_FALSE(RoomRegistry()->FindByName(c.room)) << c.what;
    }
  }

  const time_t before = time(nullptr);
  Tell(CWireWriter().Add("B").Add("10.9.9.9").Add(4102444800LL).Text());  // the year 2100
  Tell(CWireWriter().Add("K").Add("kim").Add(4102444800LL).Text());
  Tell(CWireWriter().Add("B").Add("10.8.8.8").Add(static_cast<long long>(before - 30)).Text());
  for (CTimedTextList* list :
       {static_cast<CTimedTextList*>(BanList()), static_cast<CTimedTextList*>(KickList())}) {
    CLockGuard held(NamedLock(LockId::KickBan));
    ASSERT_TRUE(held);
    ASSERT_FALSE(list->Entries().empty());
    for (const auto& [text, added] : list->Entries()) {
      EXPECT_LE(added, time(nullptr)) << text;
      EXPECT_GE(added, before - 30) << text;
    }
  }
}

}  // namespace
