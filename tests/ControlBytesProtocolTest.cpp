// Control bytes on the real binary: no path that makes a name accepts one, so no name
// can split a line of managerlist.txt into a forged entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/ChatClient.h"
#include "support/PageClient.h"
#include "support/TestServer.h"

using namespace pageclient;

namespace {

const std::string kScroll = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";

std::string NewRoom(const TestServer& server, const std::string& key, const std::string& rn) {
  return HttpPost(server.Port(), "/newroom", "session=" + key + "&rn=" + UrlEncode(rn));
}

}  // namespace

TEST(ControlBytesProtocol, EveryPathThatMakesANameRefusesThem) {
  TestServer server;
  const std::string bosspw = server.ManagerPassword();  // the server made boss's account
  ASSERT_FALSE(bosspw.empty()) << server.Console();
  ASSERT_TRUE(RegisterAccount(server, "alice", "pw"));
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient alice(server, "大厅", "alice", "pw");
  ChatClient guest(server, "大厅");
  ASSERT_TRUE(boss.Ready() && alice.Ready() && guest.Ready());

  // Form fields carry every byte as sent but CR.
  for (const std::string bad : {"x\nm", "x\tm", "x\x0cm", "x\x01m"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(RegisterAccount(server, bad, "pw"));
    EXPECT_FALSE(FileExists(server.Dir() + "/users/" + bad));
    // Logon, even with an account file made behind the pages' back.
    ASSERT_TRUE(CreateAccount(server, bad.c_str(), "pw"));
    std::string page = Logon(server.Port(), bad, "pw", "&RoomName=" + UrlEncode("大厅"));
    EXPECT_EQ(page.find("<frameset"), std::string::npos) << page;
    EXPECT_EQ(BodyOf(NewRoom(server, alice.key, "大厅" + bad)),
              SiteFileAsSent(server, "error_cr1.html"));
    boss.PostForm("submit3=1&towho=" + UrlEncode(bad));  // the main form's manager button
  }
  // Typed commands split their words at blanks, tabs, CR and LF; the other control bytes
  // stay inside a word.
  for (const std::string bad : {"x\x0cm", "x\x01m", "x\x1fm"}) {
    SCOPED_TRACE(bad);
    alice.Command("/create " + bad);
    EXPECT_TRUE(alice.WaitFor("聊天室名字不能包含特殊字符，请换一个名字</font><br>"));
    guest.Command("/rename " + bad);
    EXPECT_TRUE(guest.WaitFor("<font class=\"sysmessage\">系统信息:要改的昵称中有非法字符</font>"));
    boss.Command("/setmanager " + bad + " 大厅");
    boss.Command("/setmanager alice 大厅" + bad);
    alice.Sync();
    guest.Sync();
  }
  boss.Sync();
  std::string list = ReadFile(server.Dir() + "/managerlist.txt");
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](unsigned char c) { return c < 0x20 && c != '\n'; }),
            0)
      << list;
  EXPECT_EQ(list.find("m:"), std::string::npos) << list;
  EXPECT_EQ(list.find("alice"), std::string::npos) << list;
  // The server still serves whoever is in the room.
  alice.Say("still here");
  EXPECT_TRUE(boss.WaitFor("still here"));
}

TEST(ControlBytesProtocol, AForgedManagerLineMakesNobodyAManagerAfterARestart) {
  TestServer server;
  const std::string bosspw = server.ManagerPassword();  // the server made boss's account
  ASSERT_FALSE(bosspw.empty()) << server.Console();
  ASSERT_TRUE(RegisterAccount(server, "mallory", "pw"));
  // The forgery: an account named "x\nmallory" creates a room named "大厅\nx"; the file
  // form "x\nmallory:大厅\nx" holds the line "mallory:大厅".
  RegisterAccount(server, "x\nmallory", "pw");
  std::string key = FindSessionKey(LogOnPage(server, "", "x\nmallory", "pw"));
  if (!key.empty()) NewRoom(server, key, "大厅\nx");
  {
    ChatClient boss(server, "大厅", "boss", bosspw);
    ASSERT_TRUE(boss.Ready());
    boss.Command("/setmanager bob lobby");  // any change saves the list
    ASSERT_TRUE(boss.WaitFor("设置管理员成功</font><br>"));
  }
  EXPECT_EQ(ReadFile(server.Dir() + "/managerlist.txt").find("mallory"), std::string::npos);

  server.Restart();
  ChatClient mallory(server, "大厅", "mallory", "pw");
  ASSERT_TRUE(mallory.Ready()) << server.Console();
  mallory.Command("/lockroom");
  ASSERT_TRUE(mallory.WaitFor(
      "<font class=\"sysmessage\">系统信息: 对不起,你不是(大厅)的管理员,锁定失败。</font><br>"));
}
