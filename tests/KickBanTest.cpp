/*
 * Exercises Kick and Ban against a room with five seated users, checking who may remove whom and
 * what a removal leaves behind. The fixture seats the users and names the room managers; the tests
 * then look at the room's user list, the lines delivered through the test server, the logs and the
 * shared kick and ban lists. Those two lists are read under the KickBan lock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chat/Cycle.h"
#include "chat/KickBan.h"
#include "chat/ModerationLists.h"
#include "chat/RoomList.h"
#include "foundation/Logs.h"
#include "foundation/NamedLock.h"
#include "support/TestServer.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

class KickBan : public WorldTest {
 protected:
  // boss is not entered as a room manager, so what he may do does not come from this list. other
  // sits in the hall but manages a different room, which gives him no rights here.
  void SetUp() override {
    hall_ = MakeRoom("大厅", nullptr, 1);
    ManagerList()->AddManager("mgr", "大厅");
    ManagerList()->AddManager("mgr2", "大厅");
    ManagerList()->AddManager("other", "茶馆");
    for (const char* name : {"mgr", "mgr2", "bob", "boss", "other"}) Seat(name);
  }

  // name in the hall with key k-<name> and address ip-<name>.
  static void Seat(const std::string& name) { AddToRoom("大厅", name, "k-" + name, "ip-" + name); }

  // Looks the name up under the lock and releases it on return, so the tests can call this between
  // kicks.
  bool Kicked(const char* name) {
    CLockGuard guard(NamedLock(LockId::KickBan));
    return KickList()->Find(name);
  }
  bool Banned(const char* address) {
    CLockGuard guard(NamedLock(LockId::KickBan));
    return BanList()->Find(address);
  }

  RoomRef hall_;
};

TEST_F(KickBan, RefusalsChangeNothing) {
  // The target name ends at the colon: "boss:n1" is still the protected boss, and ":bob" leaves an
  // empty name.
  struct Case {
    const char* manager;
    const char* target;
    const char* room;
  } cases[] = {
      {"", "bob", "大厅"},       {"mgr", "", "大厅"},     {"mgr", "bob", ""},
      {"mgr", "bob", "茶馆"},    // no such room
      {"bob", "mgr", "大厅"},    // not a manager
      {"other", "bob", "大厅"},  // manager of another room
      {"mgr", "mgr", "大厅"},    // himself
      {"mgr", "mgr2", "大厅"},   {"mgr", "boss", "大厅"}, {"mgr", "boss:n1", "大厅"},
      {"mgr", "nobody", "大厅"}, {"mgr", ":bob", "大厅"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manager) + " -> " + c.target + " in " + c.room);
    EXPECT_EQ(Kick(c.manager, c.target, c.room), 0);
    EXPECT_EQ(Ban(c.manager, c.target, c.room), 0);
  }
  // The five users from SetUp are all still seated.
  EXPECT_EQ(hall_->Users().Count(), 5);
  EXPECT_TRUE(world.server.Take().empty());
  CLockGuard guard(NamedLock(LockId::KickBan));
  EXPECT_EQ(KickList()->Count(), 0);
  EXPECT_EQ(BanList()->Count(), 0);
}

TEST_F(KickBan, KickAnnouncesLogsRemovesSilentlyAndBarsTheName) {
  // Read before the kick, so that the later check is on a drop of exactly one.
  int people = hall_->GetPeopleCount();
  bool presentAtAnnouncement = false;
  // Looks at the room while the announcement is being delivered, which proves that bob is removed
  // after it and can still read it.
  world.server.onDelivery = [&](const Delivery&) {
    presentAtAnnouncement = hall_->Users().FindByName("bob") != nullptr;
  };
  EXPECT_EQ(Kick("mgr", "bob:n1 and more", "大厅"), 1);
  // The callback refers to a local of this test, so it is taken off before that local goes out of
  // scope.
  world.server.onDelivery = nullptr;
  EXPECT_TRUE(presentAtAnnouncement);
  EXPECT_FALSE(hall_->Users().FindByName("bob"));
  EXPECT_EQ(hall_->GetPeopleCount(), people - 1);
  EXPECT_TRUE(Kicked("bob"));
  auto calls = world.server.Take();
  ASSERT_EQ(calls.size(), 1u);  // the announcement, and no leave line
  // The announcement is split over sender and text: the bracket opened at the end of the sender
  // closes after the target's name.
  EXPECT_TRUE(IsRoomLine(calls[0], "大厅", 3, "#000000", "管理员 mgr : (",
                         "bob) 因为言语不太文明被踢出,十分钟后可以再登录"));
  const std::string line = "mgr IP=ip-mgr KICK (bob) IP=ip-bob";
  EXPECT_NE(world.ChatLog("大厅").find(line + "\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(ManagerLogPath(time(nullptr))).find(line), std::string::npos);
}

TEST_F(KickBan, SuperManagerKicksAndAManagerWhoLeftIsUnknown) {
  EXPECT_EQ(Kick("boss", "mgr2", "大厅"), 0);  // room managers stay protected
  // The right to kick stays with the name, but the address is looked up among the room's users, so
  // the log says unknown.
  hall_->Users().RemoveUser("k-boss", "n1");   // boss has left the room
  EXPECT_EQ(Kick("boss", "bob", "大厅"), 1);
  EXPECT_NE(world.ChatLog("大厅").find("boss IP=unknown KICK (bob) IP=ip-bob"), std::string::npos);
}

TEST_F(KickBan, BanBarsTheAddressAndCannotHitItsCaller) {
  EXPECT_EQ(Ban("mgr", "mgr", "大厅"), 0);
  EXPECT_EQ(Ban("boss", "boss", "大厅"), 0);
  EXPECT_EQ(Ban("mgr", "bob", "大厅"), 1);
  EXPECT_TRUE(Banned("ip-bob"));
  // A ban enters the address alone; the name does not get onto the kick list.
  EXPECT_FALSE(Kicked("bob"));
  EXPECT_FALSE(hall_->Users().FindByName("bob"));
  auto calls = world.server.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].from, "管理员 mgr : (");
  EXPECT_EQ(calls[0].text, "bob) 因为言语不太文明被踢出且IP被绊住,二十分钟后可以再登录");
  EXPECT_NE(world.ChatLog("大厅").find("mgr IP=ip-mgr BAN (bob) IP=ip-bob"), std::string::npos);
}

TEST_F(KickBan, TargetNameIsCutTo28Bytes) {
  std::string name(28, 'z');
  Seat(name);
  // 32 bytes are passed in. Cut to 28 they match the seated user, and the same 28 bytes go onto
  // the kick list.
  EXPECT_EQ(Kick("mgr", (name + "zzzz").c_str(), "大厅"), 1);
  EXPECT_TRUE(Kicked(name.c_str()));
}
