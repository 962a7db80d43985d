// The shared state of the nodes, in one process: what this node tells of its users and
// what it keeps of the users of another node, in a room or in no room.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "chat/Cycle.h"
#include "chat/PasswordList.h"
#include "chat/RoomList.h"
#include "cluster/ClusterState.h"
#include "cluster/Wire.h"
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
  void Tell(const std::string& message) {
    std::vector<std::string_view> fields;
    ASSERT_TRUE(ParseWire(message, fields));
    EXPECT_TRUE(state.Apply("n2", fields));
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

}  // namespace
