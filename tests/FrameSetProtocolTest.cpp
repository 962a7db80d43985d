// The chat frameset and the no-frames page on the real server.
#include <gtest/gtest.h>

#include <string>

#include "support/PageClient.h"
#include "support/TestServer.h"

using namespace pageclient;

// The logon answer is the reference: HttpGet returns headers and body together, so the later
// equality covers both, byte for byte.
TEST(FrameSetProtocol, FrameSetPathRepeatsTheLogonFrameSet) {
  TestServer server;
  std::string logon = GuestLogon(server.Port(), "大厅");
  std::string key = FindSessionKey(logon);
  ASSERT_TRUE(IsSessionKey(key)) << logon;
  std::string again =
      HttpGet(server.Port(), "/frameset?session=" + key + "&RoomName=" + UrlEncode("大厅"));
  EXPECT_EQ(again, logon);
  // The blank after "<frame" keeps "<frameset " out of this count, so the 6 frames and the 3
  // framesets are counted apart.
  EXPECT_EQ(CountOf(again, "<frame "), 6);
  EXPECT_EQ(CountOf(again, "<frameset "), 3);
  EXPECT_EQ(CountOf(again, "</frameset>"), 3);
}

TEST(FrameSetProtocol, NoFramesPageJoinsHeaderTitleAndForm) {
  TestServer server;
  std::string key = FindSessionKey(GuestLogon(server.Port(), "大厅"));
  ASSERT_TRUE(IsSessionKey(key));
  std::string page = HttpGet(server.Port(), "/noframes?session=" + key);
  EXPECT_EQ(CountOf(page, "HTTP/1.0 200 OK"), 1) << "the form adds no second header";
  // rfind with position 0 can match only at the very start, so a result of 0 means the body begins
  // with this text, its mixed \n and \r\n line ends included.
  EXPECT_EQ(BodyOf(page).rfind(
                "<HTML><HEAD><TITLE>测试聊天室</TITLE></HEAD><BODY BGCOLOR=\"ffffff\"  text=>\n"
                "<html>\r\n<head>\r\n",
                0),
            0u)
      << page;
  EXPECT_NE(page.find("<A HREF=\"/noframes?session=" + key + "&message=/help\" TARGET=\"goto\">"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("</form></body></html><HR></BODY></HTML>\n\n"), std::string::npos);
}

// The logon passes no room. The key is checked first, so the empty answers, which lack even a
// status line, belong to a user who did get a session.
TEST(FrameSetProtocol, UserInNoRoomGetsEmptyPages) {
  TestServer server;
  std::string key = FindSessionKey(GuestLogon(server.Port()));
  ASSERT_TRUE(IsSessionKey(key));
  for (const char* path : {"/frameset", "/mainform", "/noframes"})
    EXPECT_EQ(HttpGet(server.Port(), std::string(path) + "?session=" + key), "") << path;
}
