// Sessions whose browser is gone: a closed message stream not opened again within
// [network] stream_grace makes its user leave the room; with [general] single_session a
// second logon of a registered name ends the older session. Both off: nothing changes.
#include <gtest/gtest.h>

#include <string>

#include "support/ChatClient.h"
#include "support/TestServer.h"

namespace {

const std::string kScroll = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";

std::string LeaveLine(const ChatClient& who) { return who.name + "</A>&nbsp;离开了聊天室"; }

// The user list of viewer's room, as his frame shows it.
std::string UserList(const ChatClient& viewer) {
  return HttpGet(viewer.server.Port(),
                 "/online?session=" + viewer.key + "&RoomName=" + UrlEncode(viewer.room));
}

bool Listed(const ChatClient& viewer, const std::string& name) {
  return UserList(viewer).find("parent.choose('" + name + "')") != std::string::npos;
}

std::string StreamPath(const ChatClient& who) {
  return "/messages?session=" + who.key + "&RoomName=" + UrlEncode(who.room) + "&nid=node1";
}

}  // namespace

TEST(StreamGrace, AClosedStreamLeavesTheRoomOnlyWithAGrace) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "stream_grace = 2" : "no stream_grace");
    TestServer server(on ? "[network]\nstream_grace = 2\n" : "");
    ChatClient bob(server, "大厅");
    ChatClient alice(server, "大厅");
    ASSERT_TRUE(bob.Ready() && alice.Ready());
    bob.Sync();
    alice.stream.Close();
    if (on) {
      EXPECT_TRUE(bob.WaitFor(LeaveLine(alice), 8000)) << bob.stream.All();
      EXPECT_FALSE(Listed(bob, alice.name));
    } else {
      EXPECT_EQ(bob.Quiet(4000), "");
      EXPECT_TRUE(Listed(bob, alice.name));
    }
  }
}

TEST(StreamGrace, AStreamOpenedAgainWithinTheGraceKeepsTheUser) {
  TestServer server("[network]\nstream_grace = 2\n");
  ChatClient bob(server, "大厅");
  ChatClient alice(server, "大厅");
  ASSERT_TRUE(bob.Ready() && alice.Ready());
  bob.Sync();
  alice.stream.Close();
  PushStream again(server.Port(), StreamPath(alice));  // the frame is reloaded
  ASSERT_TRUE(again.WaitFor("parent.selfword.document.writeln", 3000));
  EXPECT_EQ(bob.Quiet(4500), "");
  EXPECT_TRUE(Listed(bob, alice.name));
  // The grace starts again when the new stream closes.
  again.Close();
  EXPECT_TRUE(bob.WaitFor(LeaveLine(alice), 8000)) << bob.stream.All();
}

TEST(SingleSession, ALogonOfARegisteredNameEndsItsOlderSessionOnlyWhenSet) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "single_session = 1" : "no single_session");
    TestServer server(on ? "[general]\nsingle_session = 1\n" : "");
    ASSERT_TRUE(RegisterAccount(server, "alice", "pw"));
    ChatClient bob(server, "大厅");
    ChatClient first(server, "大厅", "alice", "pw");
    ASSERT_TRUE(bob.Ready() && first.Ready());
    bob.Sync();
    // A logon that fails its password ends nothing.
    LogOnPage(server, "大厅", "alice", "wrong");
    EXPECT_EQ(first.Quiet(500), "");

    ChatClient second(server, "大厅", "alice", "pw");
    ASSERT_TRUE(second.Ready());
    ASSERT_TRUE(bob.WaitFor("alice</A>&nbsp;进入了聊天室"));
    if (on) {
      EXPECT_TRUE(first.WaitFor(
          "<font class=\"sysmessage\">系统信息:您的名字已经在别处登录,这里的会话结束了。</font>"
          "[<a href=\"/\" target=\"_top\">重新登录</a>]<br>" +
          kScroll))
          << first.stream.All();
      EXPECT_NE(bob.stream.All().find(LeaveLine(first)), std::string::npos) << bob.stream.All();
      EXPECT_LT(bob.stream.All().find(LeaveLine(first)),
                bob.stream.All().find("alice</A>&nbsp;进入了聊天室"));
      EXPECT_NE(UserList(first).find("请重新登录"), std::string::npos) << "his frames say so";
      std::string list = UserList(bob);
      EXPECT_EQ(list.find("parent.choose('alice')"), list.rfind("parent.choose('alice')"))
          << "alice is listed once: " << list;
    } else {
      EXPECT_EQ(first.stream.All().find("重新登录"), std::string::npos);
      EXPECT_EQ(bob.stream.All().find(LeaveLine(first)), std::string::npos);
    }
    // A whisper to the name reaches the live session; without the setting the older one,
    // first in the room, as before.
    first.stream.Mark();
    bob.Say("for alice", "alice", true);
    ChatClient& hears = on ? second : first;
    ChatClient& misses = on ? first : second;
    EXPECT_TRUE(hears.WaitFor("for alice"));
    EXPECT_EQ(misses.Quiet().find("for alice"), std::string::npos);
  }
}
