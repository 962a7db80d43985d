// A real nginx in front of the binary, with the project's proxy settings
// (deploy/nginx/zentakchat-proxy.conf): chat lines stream through it at once, and a ban
// acts on the forwarded address of one chatter, not on the proxy's address.
//
// Chatters connect from loopback addresses of their own (127.0.0.2 and up), so nginx
// forwards a different address for each while the server sees every request come from
// nginx at 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/BinaryRun.h"
#include "support/Nginx.h"
#include "support/TestServer.h"

namespace {

const char kHall[] = "大厅";
const char kBanned[] = "您的IP地址已被管理员禁止登录";

// A GET through the proxy from the loopback address source, with extra header lines.
std::string Get(const std::string& source, int port, const std::string& pathAndQuery,
                const std::string& headers = "") {
  return HttpRawFrom(source, port,
                     "GET " + pathAndQuery + " HTTP/1.0\r\nHost: chat.test\r\n" + headers + "\r\n");
}

std::string Post(const std::string& source, int port, const std::string& path,
                 const std::string& body) {
  return HttpRawFrom(source, port,
                     "POST " + path +
                         " HTTP/1.0\r\nHost: chat.test\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string LogonInto(const std::string& source, int port, const std::string& query) {
  return FindSessionKey(Get(source, port, "/logon?" + query + "&RoomName=" + UrlEncode(kHall)));
}

void Speak(const std::string& source, int port, const std::string& key, const std::string& line) {
  Post(source, port, "/mainform",
       "session=" + key + "&RoomName=" + UrlEncode(kHall) + "&towho=" + UrlEncode("大家") +
           "&addsays=" + UrlEncode("说") + "&message=" + UrlEncode(line));
}

TEST(Proxy, LinesStreamThroughNginxAndABanHitsTheForwardedAddress) {
  ZENTAK_NEED_TOOL("nginx");
  TestServer server("[network]\ntrusted_proxies = 127.0.0.1\n");
  Nginx nginx(server.Dir() + "/nginx", server.Port());
  ASSERT_TRUE(nginx.Listening()) << nginx.Log();
  const int port = nginx.Port();
  const std::string bob = "127.0.0.2", alice = "127.0.0.3", boss = "127.0.0.4";

  std::string kb = LogonInto(bob, port, "from=yes");  // GUEST1000
  ASSERT_FALSE(kb.empty()) << nginx.Log();
  PushStream stream(port, "/messages?session=" + kb + "&RoomName=" + UrlEncode(kHall), bob);
  ASSERT_TRUE(stream.WaitFor("<!--This is a comment.-->", 5000)) << stream.All() << nginx.Log();
  std::string ka = LogonInto(alice, port, "from=yes");  // GUEST1001
  ASSERT_FALSE(ka.empty());
  // Each line is a few hundred bytes, far below any proxy buffer: it arrives only
  // because nothing holds it back. The stream becomes a push connection just after its
  // page went out, so the first lines may come too early.
  bool arrived = false;
  for (int i = 0; i < 20 && !arrived; ++i) {
    Speak(alice, port, ka, "line " + std::to_string(i));
    arrived = stream.WaitFor("line " + std::to_string(i), 500);
  }
  EXPECT_TRUE(arrived) << stream.All();
  stream.Mark();
  auto start = std::chrono::steady_clock::now();
  Speak(alice, port, ka, "at once");
  EXPECT_TRUE(stream.WaitFor("at once", 3000));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);

  const std::string bosspw = server.ManagerPassword();
  std::string kboss = LogonInto(boss, port, "username=boss&password=" + bosspw);
  ASSERT_FALSE(kboss.empty());
  Speak(boss, port, kboss, "/ban GUEST1000");  // in force once the form is answered

  struct Case {
    const char* what;
    std::string page;
    bool banned;
  } cases[] = {
      {"bob through the proxy", Get(bob, port, "/logon?from=yes"), true},
      {"bob through the proxy, with a forged X-Forwarded-For",
       Get(bob, port, "/logon?from=yes", "X-Forwarded-For: 127.0.0.9\r\n"), true},
      {"alice through the proxy", Get(alice, port, "/logon?from=yes"), false},
      {"bob straight to the server", Get(bob, server.Port(), "/logon?from=yes"), true},
      {"the proxy's own address, straight", Get("127.0.0.1", server.Port(), "/logon?from=yes"),
       false},
      {"an untrusted peer naming bob's address",
       Get("127.0.0.5", server.Port(), "/logon?from=yes", "X-Forwarded-For: 127.0.0.2\r\n"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.page.find(kBanned) != std::string::npos, c.banned) << c.what << "\n" << c.page;
    if (!c.banned) {
      EXPECT_FALSE(FindSessionKey(c.page).empty()) << c.what;
    }
  }
  EXPECT_EQ(nginx.Log().find("[emerg]"), std::string::npos) << nginx.Log();
}

}  // namespace
