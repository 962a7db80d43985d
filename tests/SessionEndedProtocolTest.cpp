// The frames of a chat window whose session is gone say so: the site's relogon page, or
// for kicked and banned users their own pages, each after a script that shows it in the
// top window; a request without a session is a file request.
#include <gtest/gtest.h>

#include <string>

#include "support/ChatClient.h"
#include "support/PageClient.h"
#include "support/TestServer.h"

using pageclient::SiteFileAsSent;

namespace {

const std::string kHeader =
    "HTTP/1.0 200 OK\r\nContent-type: text/html; charset=gb2312\r\nPragma: no-cache\r\n\r\n";
// The script in front of each page: the frame that gets it shows the page in the top
// window.
std::string TopScript(const std::string& page) {
  return "<script language=\"javascript\">if(top!=self)top.location.replace('/" + page +
         "');</script>\r\n";
}

struct FrameRequest {
  const char* what;
  bool post;
  std::string path;  // without the query
};

const FrameRequest kFrames[] = {
    {"message stream", false, "/messages"},
    {"input form", false, "/mainform"},
    {"a line posted from the input form", true, "/mainform"},
    {"user list", false, "/online"},
    {"private words", false, "/selfword"},
};

std::string Ask(TestServer& server, const FrameRequest& f, const std::string& fields) {
  if (f.post) return HttpPost(server.Port(), f.path, fields);
  return HttpGet(server.Port(), f.path + (fields.empty() ? "" : "?" + fields));
}

std::string Fields(const std::string& key) {
  return "session=" + key + "&RoomName=" + UrlEncode("大厅") + "&nid=node1&message=hello";
}

}  // namespace

TEST(SessionEndedProtocol, EveryFrameOfAnEndedSessionSaysSo) {
  TestServer server;
  ChatClient bob(server, "大厅");
  ASSERT_TRUE(bob.Ready());
  HttpGet(server.Port(), "/logout?session=" + bob.key);
  const std::string relogon = SiteFileAsSent(server, "relogon.html");
  ASSERT_NE(relogon.find("重新登录"), std::string::npos);
  // A key that named a user until he logged out, and one no user of this server ever
  // had (the key of a window that outlived a restart of the server).
  for (const std::string& key : {bob.key, std::string("zz9zz9zz")}) {
    for (const FrameRequest& f : kFrames) {
      std::string expected = kHeader + TopScript("relogon.html") + relogon;
      EXPECT_EQ(Ask(server, f, Fields(key)), expected) << f.what << ", key " << key;
    }
  }
}

TEST(SessionEndedProtocol, ARequestWithoutASessionIsAFileRequestAsBefore) {
  TestServer server;
  for (const FrameRequest& f : kFrames) {
    // No such file in the site: the header alone.
    EXPECT_EQ(Ask(server, f, "RoomName=" + UrlEncode("大厅") + "&nid=node1"), kHeader) << f.what;
    if (!f.post) {
      EXPECT_EQ(Ask(server, f, ""), kHeader) << f.what;
    }
  }
}

TEST(SessionEndedProtocol, KickedAndBannedUsersKeepTheirOwnPages) {
  TestServer server;
  std::string bosspw = server.ManagerPassword();
  ASSERT_FALSE(bosspw.empty()) << server.Console();
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient bob(server, "大厅");
  ChatClient carl(server, "大厅");
  ASSERT_TRUE(boss.Ready() && bob.Ready() && carl.Ready());
  HttpGet(server.Port(), "/logout?session=" + carl.key);

  boss.Command("/kick " + bob.name);
  ASSERT_TRUE(boss.WaitFor("十分钟后可以再登录"));
  const std::string kicked = SiteFileAsSent(server, "kicked.html");
  const std::string relogon = SiteFileAsSent(server, "relogon.html");
  for (const FrameRequest& f : kFrames) {
    EXPECT_EQ(BodyOf(Ask(server, f, Fields(bob.key))), TopScript("kicked.html") + kicked) << f.what;
    EXPECT_EQ(BodyOf(Ask(server, f, Fields(carl.key))), TopScript("relogon.html") + relogon)
        << "a session that ended otherwise: " << f.what;
  }

  // Every test client comes from 127.0.0.1: after a ban every ended session asking from
  // there gets the ban page.
  ChatClient dan(server, "大厅");
  ASSERT_TRUE(dan.Ready());
  boss.Command("/ban " + dan.name);
  ASSERT_TRUE(boss.WaitFor("二十分钟后可以再登录"));
  const std::string banned = SiteFileAsSent(server, "banned.html");
  for (const FrameRequest& f : kFrames) {
    EXPECT_EQ(BodyOf(Ask(server, f, Fields(dan.key))), TopScript("banned.html") + banned) << f.what;
    EXPECT_EQ(BodyOf(Ask(server, f, Fields(carl.key))), TopScript("banned.html") + banned)
        << f.what;
  }
}
