// The line limits on the real binary: a flooding session is cut at its limit while the
// others still speak, only the flooder hears of it, the limit of one address spans its
// sessions, and 0 turns a limit off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/ChatClient.h"
#include "support/TestServer.h"

namespace {
const std::string kSlowDown =
    "<font class=\"sysmessage\">您发言间隔时间过短,请说话慢点......</font><br>";
const std::string kSelfWordEnd = ">这里显示的是和您相关的话<br>');</script>";

std::string Numbered(const std::string& word, int i) { return word + std::to_string(i) + "x"; }

// Everything written to the chat logs of 大厅.
std::string ChatLog(const TestServer& server) {
  std::string log;
  for (const std::string& file : DirectoryEntries(server.Dir() + "/site/log"))
    if (file.rfind("[C]大厅", 0) == 0) log += ReadFile(server.Dir() + "/site/log/" + file);
  return log;
}

// The value of one sample line of /metrics, or -1 when it is missing.
long long Sample(const std::string& metrics, const std::string& series) {
  size_t at = metrics.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  return std::atoll(metrics.c_str() + at + series.size() + 2);
}
}  // namespace

TEST(LineLimitsProtocol, AFloodIsCutAtTheSessionLimitAndOnlyTheFlooderHearsOfIt) {
  const int admin = FreeLoopbackPort();
  TestServer server(
      "[limits]\nlines_per_minute = 6\nline_burst = 3\n"
      "[rooms]\nhistory_lines = 20\n[network]\nadmin_port = " +
      std::to_string(admin) + "\n");
  ChatClient flooder(server, "大厅");
  ChatClient bob(server, "大厅");
  ChatClient carol(server, "大厅");
  ASSERT_TRUE(flooder.Ready() && bob.Ready() && carol.Ready()) << server.Console();
  flooder.Sync();
  bob.Sync();
  carol.Sync();
  for (int i = 0; i < 8; ++i) flooder.Say(Numbered("flood", i));
  bob.Say("honest");
  ASSERT_TRUE(carol.WaitFor("honest"));
  ASSERT_TRUE(bob.WaitFor("honest"));
  ASSERT_TRUE(flooder.WaitFor("honest")) << "the flooder still hears the room";
  // Posts are answered after their lines went out: what came before "honest" is all.
  for (int i = 0; i < 8; ++i) {
    const bool out = i < 3;
    for (ChatClient* c : {&bob, &carol, &flooder})
      EXPECT_EQ(c->stream.All().find(Numbered("flood", i)) != std::string::npos, out)
          << Numbered("flood", i) << " at " << c->name;
  }
  EXPECT_EQ(CountOf(flooder.stream.All(), kSlowDown), 5) << "one notice for each refused line";
  EXPECT_EQ(bob.stream.All().find("您发言间隔"), std::string::npos);
  EXPECT_EQ(carol.stream.All().find("您发言间隔"), std::string::npos);

  std::string log = ChatLog(server);
  EXPECT_NE(log.find(Numbered("flood", 2)), std::string::npos) << log;
  EXPECT_EQ(log.find(Numbered("flood", 3)), std::string::npos) << log;

  // A newcomer's history holds the lines that went out and nothing of the others.
  std::string key = FindSessionKey(LogOnPage(server, "大厅", "", ""));
  ASSERT_FALSE(key.empty());
  PushStream dave(server.Port(),
                  "/messages?session=" + key + "&RoomName=" + UrlEncode("大厅") + "&nid=node1");
  ASSERT_TRUE(dave.WaitFor("honest", 3000));
  EXPECT_NE(dave.All().find(Numbered("flood", 2)), std::string::npos);
  EXPECT_EQ(dave.All().find(Numbered("flood", 3)), std::string::npos);
  EXPECT_EQ(dave.All().find("您发言间隔"), std::string::npos);

  std::string metrics = HttpGet(admin, "/metrics");
  EXPECT_EQ(Sample(metrics, "zentak_lines_refused_total{reason=\"session\"}"), 5) << metrics;
  EXPECT_EQ(Sample(metrics, "zentak_lines_refused_total{reason=\"address\"}"), 0) << metrics;
}

// Every kind of input that reaches other users is limited; the replies that go to the
// speaker alone are not.
TEST(LineLimitsProtocol, EveryInputThatReachesOthersTakesAToken) {
  TestServer server(
      "[limits]\nlines_per_minute = 1\nline_burst = 1\naddress_lines_per_minute = 0\n");
  ChatClient listener(server, "大厅");
  ASSERT_TRUE(listener.Ready());
  const struct {
    const char* kind;
    std::string marker;  // what the listener would see
    void (*send)(ChatClient& from, ChatClient& to, const std::string& marker);
  } cases[] = {
      {"public line", "pub", [](ChatClient& f, ChatClient&, const std::string& m) { f.Say(m); }},
      {"line to one user", "to1",
       [](ChatClient& f, ChatClient& t, const std::string& m) { f.Say(m, t.name); }},
      {"whisper", "whis",
       [](ChatClient& f, ChatClient& t, const std::string& m) { f.Say(m, t.name, true); }},
      {"page", "page",
       [](ChatClient& f, ChatClient& t, const std::string& m) {
         f.Command("/message " + t.name + " " + m);
       }},
      {"ignore notice", "ign",
       [](ChatClient& f, ChatClient&, const std::string& m) { f.Command("/ignore " + m); }},
      {"rename notice", "ren",
       [](ChatClient& f, ChatClient&, const std::string& m) { f.Command("/rename " + m); }},
  };
  // Every line to the listener so far has come once his own reply to /iglist has.
  auto settled = [](ChatClient& client) {
    client.Command("/iglist");
    return client.WaitFor("<font class=message>");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ChatClient speaker(server, "大厅");
    ASSERT_TRUE(speaker.Ready());
    listener.Sync();
    c.send(speaker, listener, c.marker + "a");  // the one token of the burst
    ASSERT_TRUE(listener.WaitFor(c.marker + "a"));
    speaker.Sync();
    c.send(speaker, listener, c.marker + "b");
    ASSERT_TRUE(speaker.WaitFor(kSlowDown));
    // A reply to the speaker alone still comes.
    speaker.Command("/users");
    EXPECT_TRUE(speaker.WaitFor("在线总人数"));
    ASSERT_TRUE(settled(listener));
    EXPECT_EQ(listener.stream.All().find(c.marker + "b"), std::string::npos);
    EXPECT_EQ(speaker.stream.All().find(c.marker + "b"), std::string::npos);
  }
}

TEST(LineLimitsProtocol, TheLimitOfOneAddressSpansItsSessions) {
  const int admin = FreeLoopbackPort();
  TestServer server(
      "[limits]\nlines_per_minute = 6\nline_burst = 3\n"
      "address_lines_per_minute = 6\naddress_line_burst = 4\n"
      "[network]\nadmin_port = " +
      std::to_string(admin) + "\n");
  ChatClient a(server, "大厅");
  ChatClient b(server, "大厅");
  ChatClient c(server, "大厅");
  ASSERT_TRUE(a.Ready() && b.Ready() && c.Ready());
  c.Sync();
  // Two lines from each of three sessions, each within its own limit: the address lets
  // four through.
  for (int round = 0; round < 2; ++round)
    for (ChatClient* speaker : {&a, &b, &c}) speaker->Say(Numbered("addr", round) + speaker->key);
  c.Command("/iglist");
  ASSERT_TRUE(c.WaitFor("<font class=message>"));
  const std::string& heard = c.stream.All();
  EXPECT_NE(heard.find("addr0x" + a.key), std::string::npos);
  EXPECT_NE(heard.find("addr0x" + b.key), std::string::npos);
  EXPECT_NE(heard.find("addr0x" + c.key), std::string::npos);
  EXPECT_NE(heard.find("addr1x" + a.key), std::string::npos);
  EXPECT_EQ(heard.find("addr1x" + b.key), std::string::npos);
  EXPECT_EQ(heard.find("addr1x" + c.key), std::string::npos);
  EXPECT_TRUE(b.WaitFor(kSlowDown));
  std::string metrics = HttpGet(admin, "/metrics");
  EXPECT_EQ(Sample(metrics, "zentak_lines_refused_total{reason=\"address\"}"), 2) << metrics;
  EXPECT_EQ(Sample(metrics, "zentak_lines_refused_total{reason=\"session\"}"), 0) << metrics;
}

TEST(LineLimitsProtocol, TheLimitsAreOnUnlessZeroTurnsThemOff) {
  const struct {
    const char* ini;
    int lines;     // said at once by one session
    int expected;  // heard
  } cases[] = {
      {"", 14, 10},                                  // the built-in burst of a session
      {"[limits]\nlines_per_minute = 0\n", 60, 50},  // the built-in burst of an address
      {"[limits]\nline_burst = 0\naddress_lines_per_minute = 0\n", 60, 60},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ini);
    TestServer server(k.ini);
    ChatClient speaker(server, "大厅");
    ChatClient listener(server, "大厅");
    ASSERT_TRUE(speaker.Ready() && listener.Ready());
    listener.Sync();
    for (int i = 0; i < k.lines; ++i) speaker.Say(Numbered("n", i));
    listener.Command("/iglist");
    ASSERT_TRUE(listener.WaitFor("<font class=message>"));
    int heard = 0;
    for (int i = 0; i < k.lines; ++i)
      if (listener.stream.All().find(Numbered("n", i) + "</font>") != std::string::npos) ++heard;
    EXPECT_EQ(heard, k.expected);
    speaker.Command("/iglist");
    ASSERT_TRUE(speaker.WaitFor("<font class=message>"));
    EXPECT_EQ(speaker.stream.All().find("您发言间隔") != std::string::npos, k.expected < k.lines);
  }
}
