// A chat window that keeps in step with the server, on the real binary: a session that
// ends closes its message stream after the script that shows its page in the top
// window; with [network] stream_heartbeat every stream beats and the frameset watches
// the beats; with [rooms] live_user_list the user list frames reload after a change of
// their room's users, at most once every 2 s. Each setting is tried off as well.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/ChatClient.h"
#include "support/NatsServer.h"
#include "support/TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kBeat =
    "<script language=\"javascript\">if(parent.zkBeat)parent.zkBeat();</script>\r\n";
const std::string kReload =
    "<script language=\"javascript\">if(parent.online)parent.online.location.reload();"
    "</script>\r\n";

std::string TopScript(const std::string& page) {
  return "<script language=\"javascript\">if(top!=self)top.location.replace('/" + page +
         "');</script>\r\n";
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads who's stream until the server closes it; the milliseconds that took, or -1 when
// it is still open after timeoutMs.
long long MsUntilClosed(ChatClient& who, Clock::time_point since, int timeoutMs) {
  while (MsSince(since) < timeoutMs) {
    who.stream.ReadFor(50);
    if (!who.stream.Connected()) return MsSince(since);
  }
  return -1;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// ---------------------------------------------------------------- the end of a session

TEST(SessionEndProtocol, AnEndedSessionClosesItsStreamAfterItsPageScript) {
  TestServer server("[general]\nsingle_session = 1\n");
  const std::string bosspw = server.ManagerPassword();
  ASSERT_FALSE(bosspw.empty()) << server.Console();
  ASSERT_TRUE(RegisterAccount(server, "alice", "pw"));
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient bystander(server, "大厅");
  ASSERT_TRUE(boss.Ready() && bystander.Ready());

  struct Ending {
    const char* how;
    const char* page;
    std::function<void(ChatClient& victim)> act;
    bool registered;
  };
  // The ban goes last: every test client asks from 127.0.0.1.
  const std::vector<Ending> endings = {
      {"logout", "relogon.html",
       [&](ChatClient& v) { HttpGet(server.Port(), "/logout?session=" + v.key); }, false},
      {"a newer logon of his name", "relogon.html",
       [&](ChatClient&) { LogOnPage(server, "大厅", "alice", "pw"); }, true},
      {"kick", "kicked.html", [&](ChatClient& v) { boss.Command("/kick " + v.name); }, false},
      {"ban", "banned.html", [&](ChatClient& v) { boss.Command("/ban " + v.name); }, false},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.how);
    ChatClient victim(server, "大厅", e.registered ? "alice" : "", e.registered ? "pw" : "");
    ASSERT_TRUE(victim.Ready());
    victim.Sync();
    const Clock::time_point acted = Clock::now();
    e.act(victim);
    const long long took = MsUntilClosed(victim, acted, 4000);
    EXPECT_GE(took, 0) << "the stream is still open: " << victim.stream.All();
    EXPECT_LE(took, 2000);
    const std::string& got = victim.stream.All();
    const std::string last = TopScript(e.page);
    ASSERT_GE(got.size(), last.size()) << got;
    EXPECT_EQ(got.substr(got.size() - last.size()), last) << "its page's script comes last";
  }
  // Nobody else's stream went with them.
  bystander.stream.ReadFor(100);
  EXPECT_TRUE(bystander.stream.Connected());
}

TEST(SessionEndProtocol, AMoveToAnotherRoomKeepsTheStream) {
  TestServer server;
  ChatClient bob(server, "大厅");
  ChatClient carol(server, "lobby");
  ASSERT_TRUE(bob.Ready() && carol.Ready());
  bob.Link("/join lobby");
  ASSERT_EQ(bob.room, "lobby");
  Pause(1500);  // past the look at his old record's key
  bob.stream.ReadFor(100);
  ASSERT_TRUE(bob.stream.Connected()) << bob.stream.All();
  carol.Say("still here?");
  EXPECT_TRUE(bob.WaitFor("still here?"));
  EXPECT_EQ(bob.stream.All().find("top.location"), std::string::npos);
}

// ---------------------------------------------------------------- heartbeats

TEST(StreamHeartbeat, StreamsBeatWhileLinesFlowOnlyWithTheSetting) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "stream_heartbeat = 1" : "no stream_heartbeat");
    TestServer server(on ? "[network]\nstream_heartbeat = 1\n" : "");
    ChatClient bob(server, "大厅");
    ChatClient alice(server, "大厅");
    ASSERT_TRUE(bob.Ready() && alice.Ready());
    // The frameset watches the stream with a limit of 2 beats and a second.
    EXPECT_EQ(bob.logonPage.find("function zkWatch()") != std::string::npos, on);
    EXPECT_EQ(bob.logonPage.find("if(now-zkSeen<3000||now<zkNext)return;") != std::string::npos,
              on);
    // A stream opened anew begins with a beat.
    PushStream again(server.Port(), "/messages?session=" + bob.key +
                                        "&RoomName=" + UrlEncode("大厅") + "&nid=node1");
    again.ReadFor(500);
    EXPECT_EQ(again.All().find(kBeat) != std::string::npos, on) << again.All();
    // Lines that keep the stream busy do not hold the beats back.
    bob.stream.Mark();
    for (int i = 0; i < 12; ++i) {
      alice.Say("line " + std::to_string(i));
      bob.stream.ReadFor(300);
    }
    const int beats = CountOf(bob.stream.All(), kBeat);
    EXPECT_NE(bob.stream.All().find("line 11"), std::string::npos);
    if (on) {
      EXPECT_GE(beats, 2) << bob.stream.All();
      EXPECT_LE(beats, 5);
    } else {
      EXPECT_EQ(beats, 0);
    }
  }
}

// ---------------------------------------------------------------- the live user list

TEST(LiveUserList, EveryChangeOfTheRoomsUsersReloadsTheListsWithinTwoSeconds) {
  TestServer server("[rooms]\nlive_user_list = 1\n");
  const std::string bosspw = server.ManagerPassword();
  ChatClient boss(server, "大厅", "boss", bosspw);
  ChatClient bob(server, "大厅");
  ASSERT_TRUE(boss.Ready() && bob.Ready());
  bob.Quiet(2300);  // the reloads of their own entries are behind them
  std::unique_ptr<ChatClient> carol;
  struct Change {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Change> changes = {
      {"enter", [&] { carol = std::make_unique<ChatClient>(server, "大厅"); }},
      {"rename", [&] { carol->Command("/rename zz9"); }},
      {"mute", [&] { boss.Command("/estop GUESTzz9"); }},
      {"hide", [&] { carol->Command("/setstate hide"); }},
      {"show", [&] { carol->Command("/setstate online"); }},
      {"leave", [&] { HttpGet(server.Port(), "/logout?session=" + carol->key); }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    bob.stream.Mark();
    const Clock::time_point acted = Clock::now();
    c.act();
    EXPECT_TRUE(bob.WaitFor(kReload, 3000)) << bob.stream.All();
    EXPECT_LE(MsSince(acted), 2300);
  }
  // A list that shows the same again reloads no more.
  bob.stream.Mark();
  EXPECT_EQ(bob.Quiet(2500).find(kReload), std::string::npos);
}

TEST(LiveUserList, ABusyRoomReloadsEachListAtMostEveryTwoSeconds) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "live_user_list = 1" : "no live_user_list");
    TestServer server(on ? "[rooms]\nlive_user_list = 1\n" : "");
    ChatClient bob(server, "大厅");
    ASSERT_TRUE(bob.Ready());
    bob.Quiet(2300);  // the reload of his own entry is behind him
    bob.stream.Mark();
    // Guests come and go for 5 s while another thread times the reloads' arrivals.
    std::vector<long long> reloads;
    const Clock::time_point start = Clock::now();
    std::thread reader([&] {
      while (MsSince(start) < 7500) {
        bob.stream.ReadFor(10);
        while (CountOf(bob.stream.All(), kReload) > static_cast<int>(reloads.size()))
          reloads.push_back(MsSince(start));
      }
    });
    int guests = 0;
    while (MsSince(start) < 5000) {
      ChatClient guest(server, "大厅");
      guests += guest.Ready() ? 1 : 0;
      HttpGet(server.Port(), "/logout?session=" + guest.key);
    }
    reader.join();
    ASSERT_GE(guests, 5);
    if (!on) {
      EXPECT_TRUE(reloads.empty()) << bob.stream.All();
      continue;
    }
    ASSERT_GE(reloads.size(), 2u) << "the changes keep showing";
    for (size_t i = 1; i < reloads.size(); ++i)
      EXPECT_GE(reloads[i] - reloads[i - 1], 1800) << "reload " << i;
  }
}

TEST(LiveUserList, AChangeOnAnotherNodeReloadsThisNodesLists) {
  NatsServer nats;
  TestServer one(nats.NodeIni("node1") + "[rooms]\nlive_user_list = 1\n");
  TestServer two(nats.NodeIni("node2") + "[rooms]\nlive_user_list = 1\n");
  for (TestServer* node : {&one, &two})
    ASSERT_TRUE(node->WaitForConsole("Cluster zentak at", 5000)) << node->Console();
  ASSERT_TRUE(one.WaitForConsole("node2", 5000)) << one.Console();
  ChatClient alice(one, "大厅");
  ASSERT_TRUE(alice.Ready());
  alice.Quiet(2300);
  alice.stream.Mark();
  const Clock::time_point acted = Clock::now();
  ChatClient bob(two, "大厅");
  ASSERT_TRUE(bob.Ready());
  EXPECT_TRUE(alice.WaitFor(kReload, 3000)) << alice.stream.All();
  EXPECT_LE(MsSince(acted), 2500);
}
