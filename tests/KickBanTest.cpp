#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chat/KickBan.h"
#include "chat/ModerationLists.h"
#include "chat/RoomList.h"
#include "foundation/Logs.h"
#include "host/NamedLock.h"
#include "support/ChatFixture.h"
#include "support/TestServer.h"

class KickBan : public ChatFixture {
 protected:
  void SetUp() override {
    ChatFixture::SetUp();
    int existed = 0;
    g_RoomList->AddRoom(std::make_shared<CRoomSession>("大厅", "", 1), existed);
    hall_ = g_RoomList->FindByName("大厅");
    g_ManagerList->AddManager("mgr", "大厅");
    g_ManagerList->AddManager("mgr2", "大厅");
    g_ManagerList->AddManager("other", "茶馆");
    for (const char* name : {"mgr", "mgr2", "bob", "admin", "other"}) Enter(name);
  }

  void Enter(const char* name) {
    hall_->AddPerson();
    hall_->Users().Append(std::make_shared<CUserSession>(
        name, "", hall_->GetKey().c_str(), "red", "大厅", "n1", (std::string("k-") + name).c_str(),
        0, (std::string("ip-") + name).c_str()));
  }

  bool Kicked(const char* name) {
    CLockGuard guard(NamedLock(LockId::KickBan));
    return g_KickList->Find(name);
  }
  bool Banned(const char* address) {
    CLockGuard guard(NamedLock(LockId::KickBan));
    return g_BanList->Find(address);
  }

  RoomRef hall_;
};

TEST_F(KickBan, RefusalsChangeNothing) {
  struct Case {
    const char* manager;
    const char* target;
    const char* room;
  } cases[] = {
      {"", "bob", "大厅"},       {"mgr", "", "大厅"},      {"mgr", "bob", ""},
      {"mgr", "bob", "茶馆"},    // no such room
      {"bob", "mgr", "大厅"},    // not a manager
      {"other", "bob", "大厅"},  // manager of another room
      {"mgr", "mgr", "大厅"},    // himself
      {"mgr", "mgr2", "大厅"},   {"mgr", "admin", "大厅"}, {"mgr", "admin:n1", "大厅"},
      {"mgr", "nobody", "大厅"}, {"mgr", ":bob", "大厅"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manager) + " -> " + c.target + " in " + c.room);
    EXPECT_EQ(Kick(c.manager, c.target, c.room), 0);
    EXPECT_EQ(Ban(c.manager, c.target, c.room), 0);
  }
  EXPECT_EQ(hall_->Users().Count(), 5);
  EXPECT_TRUE(server_.Take().empty());
  CLockGuard guard(NamedLock(LockId::KickBan));
  EXPECT_EQ(g_KickList->Count(), 0);
  EXPECT_EQ(g_BanList->Count(), 0);
}

TEST_F(KickBan, KickAnnouncesLogsRemovesSilentlyAndBarsTheName) {
  int people = hall_->GetPeopleCount();
  bool presentAtAnnouncement = false;
  server_.onDelivery = [&](const Delivery&) {
    presentAtAnnouncement = hall_->Users().FindByName("bob") != nullptr;
  };
  EXPECT_EQ(Kick("mgr", "bob:n1 and more", "大厅"), 1);
  server_.onDelivery = nullptr;
  EXPECT_TRUE(presentAtAnnouncement);
  EXPECT_FALSE(hall_->Users().FindByName("bob"));
  EXPECT_EQ(hall_->GetPeopleCount(), people - 1);
  EXPECT_TRUE(Kicked("bob"));
  auto calls = server_.Take();
  ASSERT_EQ(calls.size(), 1u);  // the announcement, and no leave line
  EXPECT_EQ(calls[0].op, "public2");
  EXPECT_EQ(calls[0].room, "大厅");
  EXPECT_EQ(calls[0].type, 3);
  EXPECT_EQ(calls[0].colour, "#000000");
  EXPECT_EQ(calls[0].from, "管理员 mgr : (");
  EXPECT_EQ(calls[0].text, "bob) 因为言语不太文明被踢出,十分钟后可以再登录");
  const std::string line = "mgr IP=ip-mgr KICK (bob) IP=ip-bob";
  EXPECT_NE(ChatLogOf("大厅").find(line + "\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(ManagerLogPath(time(nullptr))).find(line), std::string::npos);
}

TEST_F(KickBan, SuperManagerKicksAndAManagerWhoLeftIsUnknown) {
  EXPECT_EQ(Kick("admin", "mgr2", "大厅"), 0);  // room managers stay protected
  hall_->Users().RemoveUser("k-admin", "n1");   // admin has left the room
  EXPECT_EQ(Kick("admin", "bob", "大厅"), 1);
  EXPECT_NE(ChatLogOf("大厅").find("admin IP=unknown KICK (bob) IP=ip-bob"), std::string::npos);
}

TEST_F(KickBan, BanBarsTheAddressAndCannotHitItsCaller) {
  EXPECT_EQ(Ban("mgr", "mgr", "大厅"), 0);
  EXPECT_EQ(Ban("admin", "admin", "大厅"), 0);
  EXPECT_EQ(Ban("mgr", "bob", "大厅"), 1);
  EXPECT_TRUE(Banned("ip-bob"));
  EXPECT_FALSE(Kicked("bob"));
  EXPECT_FALSE(hall_->Users().FindByName("bob"));
  auto calls = server_.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].from, "管理员 mgr : (");
  EXPECT_EQ(calls[0].text, "bob) 因为言语不太文明被踢出且IP被绊住,二十分钟后可以再登录");
  EXPECT_NE(ChatLogOf("大厅").find("mgr IP=ip-mgr BAN (bob) IP=ip-bob"), std::string::npos);
}

TEST_F(KickBan, TargetNameIsCutTo28Bytes) {
  std::string name(28, 'z');
  Enter(name.c_str());
  EXPECT_EQ(Kick("mgr", (name + "zzzz").c_str(), "大厅"), 1);
  EXPECT_TRUE(Kicked(name.c_str()));
}
