// Moderation on the real binary: kick and ban followed by a refused logon, muting,
// and the manager list file.
#include <gtest/gtest.h>

#include <string>

#include "support/ChatClient.h"
#include "support/TestServer.h"

namespace {

// Plays boss and guests against a running server and checks the notices they see, the page a later
// logon gets and the contents of managerlist.txt. The fixture fetches boss's password from the
// server, and the tests log him on with it. An expected answer or notice is awaited before the
// file or a logon page is examined, because only then has the command taken effect. Where a
// refused command brings no answer, the test uses Sync or Quiet instead.
const std::string kScroll = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";

class ModerationCommandsProtocolTest : public ::testing::Test {
 protected:
  // The server made the super manager's account at its start.
  void SetUp() override {
    bosspw = server.ManagerPassword();
    // Without the password no test could log boss on, so an empty one stops here and shows the
    // console.
    ASSERT_FALSE(bosspw.empty()) << server.Console();
  }
  TestServer server;
  std::string bosspw;
};

TEST_F(ModerationCommandsProtocolTest, AKickedNameCannotLogOnAgain) {
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient bob(server, "大厅");
  ChatClient alice(server, "大厅");
  ASSERT_TRUE(boss.Ready() && bob.Ready() && alice.Ready());
  alice.Command("/kick " + bob.name);  // not a manager
  ASSERT_TRUE(alice.WaitFor("你不是本聊天室的管理员或者踢人方法不对"));
  bob.Sync();
  bob.Command("/kick boss");  // nobody kicks the top manager: not even an answer
  // The refusal alice got begins with 系统信息, so its absence shows that bob was not answered.
  EXPECT_EQ(bob.Quiet().find("系统信息"), std::string::npos);

  // The target may carry its node after a colon; the notice and the bar use the name alone.
  boss.Command("/kick " + bob.name + ":node1");
  std::string notice = "<div align=\"LEFT\"><font class=\"message\">管理员 boss : (" + bob.name +
                       ") 因为言语不太文明被踢出,十分钟后可以再登录</font></div>\n" + kScroll;
  ASSERT_TRUE(alice.WaitFor(notice));
  ASSERT_TRUE(bob.WaitFor(notice));  // he hears it before he is taken out
  // His old session key no longer leads to a user, so the page asks him to log on again.
  std::string page = HttpGet(server.Port(), "/Blank?session=" + bob.key);
  EXPECT_NE(page.find("请重新登录"), std::string::npos);
  // The name itself is barred now, and the page gives the kick as the reason.
  page = LogOnPage(server, "大厅", bob.name, "x");
  EXPECT_NE(page.find("您刚被管理员请出了聊天室"), std::string::npos);
  // The kick is by name: another guest from the same address logs on.
  ChatClient other(server, "大厅");
  EXPECT_TRUE(other.Ready());
}

TEST_F(ModerationCommandsProtocolTest, ABannedAddressCannotLogOnAgain) {
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient bob(server, "大厅");
  ASSERT_TRUE(boss.Ready() && bob.Ready());
  boss.Command("/ban " + bob.name);
  ASSERT_TRUE(boss.WaitFor("因为言语不太文明被踢出且IP被绊住,二十分钟后可以再登录"));
  // Every test client comes from 127.0.0.1: nobody logs on now.
  EXPECT_NE(LogOnPage(server, "大厅", "", "").find("您的IP地址已被管理员禁止登录"),
            std::string::npos);
  // The address check spares nobody: boss is refused too, even with the right password.
  EXPECT_NE(LogOnPage(server, "大厅", "boss", bosspw).find("您的IP地址已被管理员禁止登录"),
            std::string::npos);
}

TEST_F(ModerationCommandsProtocolTest, AMutedUserHearsOnlyNoticesUntilReleased) {
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient bob(server, "大厅");
  ChatClient alice(server, "大厅");
  ASSERT_TRUE(boss.Ready() && bob.Ready() && alice.Ready());
  boss.Command("/estop " + bob.name);
  std::string notice = "<font class=\"sysmessage\">管理员boss: 禁止(" + bob.name +
                       ")在本房间发言</font><br>" + kScroll;
  ASSERT_TRUE(bob.WaitFor(notice));
  ASSERT_TRUE(alice.WaitFor(notice));
  // bob's line goes out before alice's, so when boss has hers, bob's has had its chance to show
  // up.
  bob.Say("let me talk");
  alice.Say("public words");
  ASSERT_TRUE(boss.WaitFor("public words"));
  std::string heard = bob.Quiet(400);
  // Muting works both ways: bob cannot speak and does not receive the public line either.
  EXPECT_EQ(heard.find("public words"), std::string::npos);
  EXPECT_EQ(boss.stream.All().find("let me talk"), std::string::npos);

  boss.Command("/unestop " + bob.name);
  ASSERT_TRUE(bob.WaitFor("<font class=\"sysmessage\">管理员boss:允许 (" + bob.name +
                          ")在本房间发言</font><br>"));
  alice.Say("again");
  // Hearing alice again shows that the release restored reception as well.
  ASSERT_TRUE(bob.WaitFor("&nbsp;说: again"));
}

TEST_F(ModerationCommandsProtocolTest, ManagerChangesRewriteTheManagerListFile) {
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient bob(server, "大厅");
  ASSERT_TRUE(boss.Ready() && bob.Ready());
  const std::string file = server.Dir() + "/managerlist.txt";
  bob.Command("/setmanager " + bob.name + " 大厅");
  // A refused /setmanager sends nothing to wait for, so the sync gives it time to be handled
  // before the file is read.
  bob.Sync();
  EXPECT_EQ(ReadFile(file).find(bob.name), std::string::npos);

  boss.Command("/setmanager " + bob.name + " 大厅");
  ASSERT_TRUE(boss.WaitFor("<font class=\"sysmessage\">设置管理员成功</font><br>"));
  // The file has one entry per line, name, colon, room.
  EXPECT_NE(ReadFile(file).find(bob.name + ":大厅\n"), std::string::npos);
  boss.Sync();
  // Without a room the reply still reports success, but no entry is added. The sync before it
  // keeps this reply apart from the identical earlier one.
  boss.Command("/setmanager nobody");
  ASSERT_TRUE(boss.WaitFor("设置管理员成功</font><br>  " + kScroll));
  EXPECT_EQ(ReadFile(file).find("nobody"), std::string::npos);

  // The main form's button: the addressee becomes a manager of the form's room.
  HttpPost(server.Port(), "/mainform",
           "submit3=1&towho=" + UrlEncode("carol") + "&session=" + boss.key +
               "&RoomName=" + UrlEncode("大厅"));
  // No carol is logged on in this test: the button takes the name from the form, and the whole
  // room is told.
  ASSERT_TRUE(bob.WaitFor("boss 把(carol)设为大厅的管理员."));
  EXPECT_NE(ReadFile(file).find("carol:大厅\n"), std::string::npos);

  boss.Command("/removemanager " + bob.name + " 大厅");
  ASSERT_TRUE(bob.WaitFor("boss 取消 " + bob.name + " 在 大厅 的管理资格."));
  EXPECT_EQ(ReadFile(file).find(bob.name), std::string::npos);
  // Rewriting the file for bob's removal has to keep the other entries.
  EXPECT_NE(ReadFile(file).find("carol:大厅\n"), std::string::npos);
}

TEST_F(ModerationCommandsProtocolTest, HostileCommandLinesLeaveTheServerServing) {
  ChatClient bob(server, "大厅");
  ChatClient alice(server, "大厅");
  ASSERT_TRUE(bob.Ready() && alice.Ready());
  const char* const words[] = {
      "/help",      "/mlist",      "/ignore",        "/join",     "/create",   "/rm",
      "/message",   "/setmanager", "/removemanager", "/lockroom", "/find",     "/unlockroom",
      "/authorize", "/refuse",     "/list",          "/users",    "/evidence", "/kick",
      "/ban",       "/rename",     "/memo",          "/setstate", "/unig",     "/estop",
      "/unestop",   "/iglist",     "/whois"};
  const std::string args[] = {"",
                              "  ",
                              "大家",
                              alice.name + ":node1",
                              "<script>x</script>",
                              "a'b\"c",
                              std::string(400, 'z'),
                              "%00%05"};
  // 27 words with 8 arguments, each sent as a typed command and as a link, make 432 requests from
  // one user.
  for (const char* word : words) {
    for (const std::string& arg : args) {
      bob.Command(std::string(word) + " " + arg);
      bob.Link(std::string(word) + " " + arg);
    }
  }
  ASSERT_TRUE(server.Running());
  // Whatever bob did, alice still talks to whoever is in her room.
  ChatClient carol(server, "大厅");
  // A new logon after the flood shows that the server still accepts users, not just that its
  // process is alive.
  ASSERT_TRUE(carol.Ready());
  alice.Say("still serving");
  EXPECT_TRUE(carol.WaitFor("&nbsp;说: still serving"));
  // Looks through all that alice ever received, so raw markup from any of bob's commands would be
  // found.
  EXPECT_EQ(alice.stream.All().find("<script>x</script>"), std::string::npos);
}

}  // namespace
