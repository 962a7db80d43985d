// Room commands on the real binary: moving by link, creating, locking with approval,
// the full room, removing rooms.
#include <gtest/gtest.h>

#include <string>

#include "support/ChatClient.h"
#include "support/TestServer.h"

namespace {

// The script that follows a finished line in the stream. A test appends it to an expected text to
// check that nothing stands between the two.
const std::string kScroll = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";

// Builds the start of a system event line, up to the space after the name link. The name appears
// twice, as the argument of choose and as the link text; the caller appends the event's own words.
std::string EventHead(const std::string& who) {
  return "<div align=\"LEFT\"><font class=\"sysmessage\">系统公告: <a "
         "href=javascript:parent.choose('" +
         who + "'); target=form>" + who + "</A>&nbsp;";
}

// Each test gets a fresh fixture and with it a TestServer of its own, so rooms, locks and accounts
// made in one test are not there in the next. The account owner/pw is the registered user that the
// tests create rooms with, since guests may not.
class RoomCommandsProtocolTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without the account.
  void SetUp() override { ASSERT_TRUE(RegisterAccount(server, "owner", "pw")); }
  TestServer server;
};

// alice stays in the room bob leaves and carol stands in the one he enters, so both sides of the
// move can be watched. bob keeps one stream throughout.
TEST_F(RoomCommandsProtocolTest, ALinkMovesTheUserAndHisStreamFollows) {
  ChatClient bob(server, "大厅");
  ChatClient alice(server, "大厅");
  ChatClient carol(server, "lobby");
  ASSERT_TRUE(bob.Ready() && alice.Ready() && carol.Ready());
  std::string page = bob.Link("/join lobby");
  // The page must point the message frame at the new room under the same session key: the move
  // changes the room, not the session.
  EXPECT_NE(page.find("/messages?session=" + bob.key + "&RoomName=lobby&nid=node1"),
            std::string::npos);
  EXPECT_EQ(bob.room, "lobby");
  ASSERT_TRUE(alice.WaitFor(EventHead(bob.name) + "转到聊天室(lobby)"));
  ASSERT_TRUE(carol.WaitFor(EventHead(bob.name) + "从(大厅)来到本聊天室"));
  // His old stream now carries the lines of the room he is in.
  carol.Say("welcome");
  ASSERT_TRUE(bob.WaitFor("&nbsp;说: welcome"));
  alice.Say("still here?");
  // A line that must not come cannot be waited for, so the test listens for a while and then
  // searches what arrived.
  EXPECT_EQ(bob.Quiet(400).find("still here?"), std::string::npos);
}

TEST_F(RoomCommandsProtocolTest, ALockedRoomWaitsForItsOwnersApproval) {
  ChatClient owner(server, "大厅", "owner", "pw");
  ChatClient guest(server, "大厅");
  ASSERT_TRUE(owner.Ready() && guest.Ready());
  // Creating only answers with a link; the owner has to follow it with /join before /lockroom
  // without a name means club.
  owner.Command("/create club");
  ASSERT_TRUE(owner.WaitFor("创建聊天室成功,请点[<A HREF=\"/Blank?session=" + owner.key +
                            "&message=/join%20club\" TARGET=\"_top\">这里</A>]进入</font><BR>"));
  owner.Link("/join club");
  ASSERT_EQ(owner.room, "club");
  owner.Command("/lockroom");
  ASSERT_TRUE(owner.WaitFor("<font class=\"sysmessage\">锁定聊天室(club)成功</font><br>"));
  owner.Sync();

  guest.Link("/join club");
  // The guest is in the room's list at once. The lock holds back his right to speak, not his
  // entry.
  ASSERT_EQ(guest.room, "club");
  // The approval commands name the user together with his node, as in "name:node1".
  std::string who = guest.name + ":node1";
  ASSERT_TRUE(owner.WaitFor(guest.name + "请求加入此聊天室,请[<A HREF=\"/Blank?session=" +
                            owner.key + "&message=/authorize%20" + who +
                            "%20club\" TARGET=\"goto\" >批准</A>]或[<A "
                            "HREF=\"/Blank?session=" +
                            owner.key + "&message=/refuse%20" + who +
                            "%20club\" TARGET=\"goto\" >拒绝</A>]进入\r\n" + kScroll));
  // The notice goes out before the line with the links, which has already been waited for, so it
  // is looked up in the whole stream.
  EXPECT_NE(owner.stream.All().find(EventHead(guest.name) + "申请进入本聊天室,正在等待批准"),
            std::string::npos);
  // Waiting, he cannot be heard.
  guest.Say("let me in");
  EXPECT_EQ(owner.Quiet(400).find("let me in"), std::string::npos);

  // A refusal does not put the guest out: the /authorize after it still finds him in club, and
  // then he is heard.
  owner.Link("/refuse " + who + " club");  // a type-21 line: the waiting user sees it too
  ASSERT_TRUE(guest.WaitFor("说:拒绝(" + guest.name + ")进入本聊天室"));
  owner.Link("/authorize " + who + " club");
  ASSERT_TRUE(owner.WaitFor("说:允许 " + guest.name + " 进入本聊天室"));
  guest.Say("thanks");
  ASSERT_TRUE(owner.WaitFor("&nbsp;说: thanks"));
}

// Two managers stand in the locked room, the creator and one appointed by boss. Each must get
// links that work under his own session.
TEST_F(RoomCommandsProtocolTest, EveryManagerPresentGetsApprovalLinksWithHisOwnKey) {
  ASSERT_TRUE(RegisterAccount(server, "second", "pw"));
  const std::string bosspw = server.ManagerPassword();
  ASSERT_FALSE(bosspw.empty()) << server.Console();
  ChatClient owner(server, "大厅", "owner", "pw");
  ChatClient boss(server, "大厅", "boss", bosspw);
  ASSERT_TRUE(owner.Ready() && boss.Ready());
  owner.Command("/create club");
  ASSERT_TRUE(owner.WaitFor("创建聊天室成功"));
  // The appointment comes before second enters, because manager rights are given on entry.
  boss.Command("/setmanager second club");
  ASSERT_TRUE(boss.WaitFor("设置管理员成功"));
  owner.Link("/join club");
  owner.Command("/lockroom");
  ASSERT_TRUE(owner.WaitFor("锁定聊天室(club)成功"));
  ChatClient second(server, "club", "second", "pw");  // a manager: no approval needed
  ASSERT_TRUE(second.Ready());
  owner.Sync();
  second.Sync();

  ChatClient guest(server, "大厅");
  ASSERT_TRUE(guest.Ready());
  guest.Link("/join club");
  std::string who = guest.name + ":node1";
  // Runs both ways: with m as owner, other is second, and the reverse.
  for (ChatClient* m : {&owner, &second}) {
    ChatClient* other = m == &owner ? &second : &owner;
    EXPECT_TRUE(m->WaitFor(guest.name + "请求加入此聊天室,请[<A HREF=\"/Blank?session=" + m->key +
                           "&message=/authorize%20" + who + "%20club\" TARGET=\"goto\" >批准" +
                           "</A>]或[<A HREF=\"/Blank?session=" + m->key + "&message=/refuse%20" +
                           who + "%20club\" TARGET=\"goto\" >拒绝</A>]进入\r\n"))
        << m->name;
    // A link acts as the user whose key it carries, so one manager's key must not show up in the
    // other's stream.
    EXPECT_EQ(m->stream.All().find(other->key), std::string::npos) << m->name;
  }
  // The guest is in the room too but must not see the links with which he could approve himself.
  EXPECT_EQ(guest.Quiet(300).find("/authorize"), std::string::npos);
  // The second manager's own link lets the guest speak.
  second.Link("/authorize " + who + " club");
  // The approval is a line to the room, so owner reads it although second gave it.
  ASSERT_TRUE(owner.WaitFor("说:允许 " + guest.name + " 进入本聊天室"));
}

// The limit counts for somebody coming from the room list, but not for a user who is already in a
// room. One session tries both ways, with five clients in 大厅.
TEST_F(RoomCommandsProtocolTest, AFullRoomTurnsAwayAUserFromTheRoomList) {
  ChatClient c1(server, "大厅"), c2(server, "大厅"), c3(server, "大厅"), c4(server, "大厅"),
      c5(server, "大厅");
  ASSERT_TRUE(c5.Ready());
  std::string list = LogOnPage(server, "", "", "");  // a guest on the room list
  std::string key = FindSessionKey(list);
  ASSERT_FALSE(key.empty());
  // The command holds a space and a name outside ASCII, so it is encoded before it goes into the
  // address.
  std::string join = "/Blank?session=" + key + "&message=" + UrlEncode("/join 大厅");
  std::string page = HttpGet(server.Port(), join);
  EXPECT_NE(page.find("<BODY  background='/image/01.gif' bgproperties=\"fixed\">"
                      "本房间人数已满，请您换一个房间。"),
            std::string::npos);
  // Another room takes him; a user moving in from there is not limited.
  page = HttpGet(server.Port(), "/Blank?session=" + key + "&message=/join%20lobby");
  EXPECT_NE(page.find("RoomName=lobby&nid=node1"), std::string::npos);
  // The same address that was turned away above now succeeds. Only the place he comes from has
  // changed.
  page = HttpGet(server.Port(), join);
  EXPECT_NE(page.find("&nid=node1"), std::string::npos);
  EXPECT_EQ(page.find("本房间人数已满"), std::string::npos);
}

TEST_F(RoomCommandsProtocolTest, BadNamesAndGuestsAreAnsweredAndTheTopManagerRemovesRooms) {
  ChatClient guest(server, "大厅");
  ASSERT_TRUE(guest.Ready());
  // The slash is one of the characters that a room name may not hold.
  guest.Command("/join a/b");
  ASSERT_TRUE(
      guest.WaitFor("<font class=\"sysmessage\">系统信息:聊天室名字不能包含特殊字符，"
                    "请换一个名字</font><br>" +
                    kScroll));
  // 31 bytes is one more than the longest name allowed.
  guest.Command("/create " + std::string(31, 'x'));
  ASSERT_TRUE(guest.WaitFor("聊天室名字太长(>30)，请换一个名字</font><br>"));
  guest.Command("/create mine");
  ASSERT_TRUE(guest.WaitFor("对不起,游客不能创建聊天室"));

  // The server made the super manager's account at its start.
  const std::string bosspw = server.ManagerPassword();
  ASSERT_FALSE(bosspw.empty()) << server.Console();
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient owner(server, "大厅", "owner", "pw");
  ASSERT_TRUE(boss.Ready() && owner.Ready());
  owner.Command("/create gone");
  ASSERT_TRUE(owner.WaitFor("创建聊天室成功"));
  // The visitor stands in the room when it is removed, which shows what becomes of the people
  // inside.
  ChatClient visitor(server, "gone");
  ASSERT_TRUE(visitor.Ready());
  // boss did not create this room; he may remove it as the super manager.
  boss.Command("/rm gone");
  ASSERT_TRUE(boss.WaitFor("<font class=\"sysmessage\">删除聊天室成功</font><br>"));
  // The room and its people are gone: the visitor's key opens no page any more.
  std::string page = HttpGet(server.Port(), "/Blank?session=" + visitor.key);
  EXPECT_NE(page.find("请重新登录"), std::string::npos);
}

}  // namespace
