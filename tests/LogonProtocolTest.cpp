// The logon page on the real server: guests, visitors, registered users, first pages.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/PageClient.h"
#include "support/TestServer.h"

using namespace pageclient;

namespace {

const char kHall[] = "大厅";

// A member's room list links the system rooms through popwin with his key; a visitor's
// names them without links.
bool IsMemberRoomList(const std::string& page, const std::string& key) {
  return page.find("[在线总人数:") != std::string::npos &&
         page.find("javascript:popwin('/Blank?session=" + key + "&message=/join%20") !=
             std::string::npos;
}
bool IsVisitorRoomList(const std::string& page) {
  return page.find("[在线总人数:") != std::string::npos &&
         page.find("<select name=\"selectroom\"") != std::string::npos &&
         page.find("popwin('/Blank") == std::string::npos &&
         page.find("name=\"session\"") == std::string::npos;
}

}  // namespace

TEST(LogonProtocol, FirstGuestIsGuest1000AndGetsTheMemberRoomList) {
  TestServer server;
  std::string first = GuestLogon(server.Port());
  ASSERT_EQ(first.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("Pragma: no-cache\r\n"), std::string::npos);
  std::string key = FindSessionKey(first);
  ASSERT_TRUE(IsSessionKey(key)) << key;
  EXPECT_TRUE(IsMemberRoomList(first, key)) << first;
  // The system-room view with the creation form belongs to registered users' frameset.
  EXPECT_EQ(first.find("<form name=\"login\""), std::string::npos);

  // The guest enters a room through the list's link; his form names him.
  std::string join =
      HttpGet(server.Port(), "/Blank?session=" + key + "&message=/join%20" + UrlEncode(kHall));
  EXPECT_NE(join.find("name=\"split\""), std::string::npos) << join;
  std::string form = HttpGet(
      server.Port(), "/mainform?session=" + key + "&RoomName=" + UrlEncode(kHall) + "&nid=node1");
  EXPECT_NE(form.find("name='UserName' value=GUEST1000>"), std::string::npos) << form;

  // Counting goes on with the next guest.
  std::string second = GuestLogon(server.Port(), kHall);
  std::string key2 = FindSessionKey(second);
  form = HttpGet(server.Port(),
                 "/mainform?session=" + key2 + "&RoomName=" + UrlEncode(kHall) + "&nid=node1");
  EXPECT_NE(form.find("name='UserName' value=GUEST1001>"), std::string::npos) << form;
}

TEST(LogonProtocol, RefusedNamesGetTheVisitorRoomList) {
  TestServer server(kUsersIni);
  const struct {
    const char* why;
    std::string username;
    std::string extra;
  } cases[] = {
      {"empty name, no from", "", ""},
      {"empty name, from not yes", "", "&from=no"},
      {"colon", "a:b", "&from=yes"},
      {"21 bytes", std::string(21, 'n'), ""},
      {"double quote", "a\"b", ""},
      {"backslash", "a\\b", ""},
      {"blank", "a b", ""},
      {"angle bracket", "<b>", ""},
      {"apostrophe", "o'neil", ""},
      {"byte 0xFF", "a\xff", ""},
  };
  for (const auto& c : cases) {
    std::string page = Logon(server.Port(), c.username, "pw", c.extra);
    EXPECT_TRUE(IsVisitorRoomList(page)) << c.why << "\n" << page;
  }
  // A visitor is no user: the room list counts nobody and no key was handed out.
  std::string page = Logon(server.Port(), "", "pw");
  EXPECT_NE(page.find("[在线总人数:0人]"), std::string::npos);
  EXPECT_EQ(page.find("session="), std::string::npos);

  // 20 bytes pass the name check and reach the account check.
  std::string twenty = Logon(server.Port(), std::string(20, 'n'), "pw");
  EXPECT_EQ(BodyOf(twenty), SiteFileAsSent(server, "error.html"));
}

TEST(LogonProtocol, RegisteredUserRightAndWrongPassword) {
  TestServer server(kUsersIni);
  ASSERT_TRUE(CreateAccount(server, "alice", "Secret1"));

  std::string ok = Logon(server.Port(), "alice", "Secret1");
  std::string key = FindSessionKey(ok);
  ASSERT_TRUE(IsSessionKey(key)) << ok;
  EXPECT_EQ(BodyOf(ok),
            "<HTML><head><title>测试聊天室</title><meta name=\"viewport\" "
            "content=\"width=device-width, initial-scale=1\">\r\n</head>\n<frameset rows=\"100%\" "
            "frameborder=\"0\"><frame name=\"roomlist\" "
            "src=\"/roomlist?rn=%cf%b5%cd%b3&session=" +
                key + "\"><noframes></noframes></frameset></html>\n</BODY></HTML>\n\n");
  // The frame's room list opens on the system rooms with the creation form.
  std::string list = HttpGet(server.Port(), "/roomlist?rn=%cf%b5%cd%b3&session=" + key);
  EXPECT_NE(list.find("<input type=\"hidden\" name=\"session\" value=\"" + key + "\">"),
            std::string::npos)
      << list;

  for (const char* wrong : {"secret1", "Secret", ""}) {
    std::string refused = Logon(server.Port(), "alice", wrong);
    EXPECT_EQ(BodyOf(refused), SiteFileAsSent(server, "error.html")) << wrong;
    EXPECT_EQ(FindSessionKey(refused), "") << wrong;
  }
  std::string unknown = Logon(server.Port(), "nobody", "pw");
  EXPECT_EQ(BodyOf(unknown), SiteFileAsSent(server, "error.html"));
}

TEST(LogonProtocol, GuessingIsPausedAfterFiveFailures) {
  const int admin = FreeLoopbackPort();
  TestServer server(std::string(kUsersIni) + "[network]\nadmin_port = " + std::to_string(admin) +
                    "\n");
  ASSERT_TRUE(CreateAccount(server, "alice", "Secret1"));
  ASSERT_TRUE(CreateAccount(server, "bob", "pw2"));
  const std::string refused = SiteFileAsSent(server, "error.html");
  const std::string paused = SiteFileAsSent(server, "paused.html");
  ASSERT_FALSE(paused.empty());
  ASSERT_NE(paused, refused);
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(BodyOf(Logon(server.Port(), "alice", "guess" + std::to_string(i))), refused) << i;
  // The sixth try is answered unchecked, with the page that says so and not the wrong
  // password's: the right password is refused too, and so is another account from the
  // same address, and the password change that would tell.
  std::string sixth = Logon(server.Port(), "alice", "Secret1");
  EXPECT_EQ(BodyOf(sixth), paused);
  EXPECT_EQ(FindSessionKey(sixth), "");
  EXPECT_EQ(BodyOf(Logon(server.Port(), "bob", "pw2")), paused);
  std::string change = HttpPost(server.Port(), "/changepassword",
                                "username=alice&password=Secret1&password2=n&password3=n");
  EXPECT_EQ(BodyOf(change), paused);
  EXPECT_EQ(CAccountStore((server.Dir() + "/users/").c_str()).VerifyAccount("alice", "Secret1"), 1)
      << "the paused change left the password alone";
  EXPECT_EQ(Metric(admin, "zentak_logons_failed_total{reason=\"paused\"}"), 2);
  EXPECT_EQ(Metric(admin, "zentak_logons_failed_total{reason=\"wrong_password\"}"), 5);
  // Another chatter behind another address is not paused; the guessed name stays so.
  const std::string bobLogon = "GET /logon?username=bob&password=pw2 HTTP/1.0\r\nHost: x\r\n\r\n";
  EXPECT_NE(HttpRawFrom("127.0.0.2", server.Port(), bobLogon).find("<frame name=\"roomlist\""),
            std::string::npos);
  const std::string aliceLogon =
      "GET /logon?username=alice&password=Secret1 HTTP/1.0\r\nHost: x\r\n\r\n";
  EXPECT_EQ(BodyOf(HttpRawFrom("127.0.0.3", server.Port(), aliceLogon)), paused);

  // Guests and pages are served as before.
  std::string guest = GuestLogon(server.Port());
  EXPECT_TRUE(IsSessionKey(FindSessionKey(guest))) << guest;
  std::string page = HttpGet(server.Port(), "/logon.html");
  EXPECT_EQ(page.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << page;
}

// Guesses sent at once meet the pause too: with every try of a burst checked, the right
// password sent just after 29 wrong ones would let the guesser in.
TEST(LogonProtocol, ABurstOfGuessesGetsNoMoreChecksThanThePause) {
  TestServer server(kUsersIni);
  ASSERT_TRUE(CreateAccount(server, "alice", "Secret1"));
  auto send = [&](const std::string& password) {
    return SendRaw(server.Port(), "GET /logon?username=alice&password=" + UrlEncode(password) +
                                      " HTTP/1.0\r\nHost: x\r\n\r\n");
  };
  std::vector<int> guesses;
  for (int i = 0; i < 29; ++i) guesses.push_back(send("guess" + std::to_string(i)));
  // The right password goes behind the burst, not among it: once 24 guesses have their
  // answers (those are answered unchecked), the server has read all of them.
  ASSERT_GE(AnsweredWithin(guesses, 24), 24u);
  int right = send("Secret1");

  const std::string refused = SiteFileAsSent(server, "error.html");
  const std::string busy = SiteFileAsSent(server, "busy.html");
  const std::string paused = SiteFileAsSent(server, "paused.html");
  std::string last = BodyOf(AnswerOf(right));
  EXPECT_TRUE(last == refused || last == busy || last == paused) << last;
  for (int fd : guesses) {
    std::string page = BodyOf(AnswerOf(fd));
    EXPECT_TRUE(page == refused || page == busy || page == paused) << page;
  }
  std::string later = Logon(server.Port(), "alice", "Secret1");
  EXPECT_EQ(FindSessionKey(later), "") << "paused after the burst";
  EXPECT_EQ(HttpGet(server.Port(), "/logon.html").rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
}

TEST(LogonProtocol, PlainPasswordLineIsAcceptedAndHashed) {
  TestServer server(kUsersIni);
  WriteFile(server.Dir() + "/users/bob", "old-pw\n12345\n");
  std::string ok = Logon(server.Port(), "bob", "old-pw");
  EXPECT_TRUE(IsSessionKey(FindSessionKey(ok))) << ok;
  std::string file = ReadFile(server.Dir() + "/users/bob");
  EXPECT_EQ(file.find("old-pw"), std::string::npos) << file;
  EXPECT_TRUE(file.rfind("$y$", 0) == 0 || file.rfind("$2b$", 0) == 0) << file;
  EXPECT_TRUE(IsSessionKey(FindSessionKey(Logon(server.Port(), "bob", "old-pw"))));
}

TEST(LogonProtocol, MissingRoomGivesAnEmptyResponse) {
  TestServer server;
  EXPECT_EQ(GuestLogon(server.Port(), "nosuchroom"), "");
  // The server goes on serving.
  EXPECT_TRUE(IsSessionKey(FindSessionKey(GuestLogon(server.Port()))));
}

TEST(LogonProtocol, LogonIntoARoomGivesTheFrameSet) {
  TestServer server;
  std::string page = GuestLogon(server.Port(), kHall);
  std::string key = FindSessionKey(page);
  ASSERT_TRUE(IsSessionKey(key)) << page;
  std::string q = "?session=" + key + "&RoomName=大厅&nid=node1";
  EXPECT_EQ(BodyOf(page).rfind(
                "<HTML><head><title>大厅</title><meta name=\"viewport\" content=\""
                "width=device-width, initial-scale=1\">\r\n<script language=\"JavaScript\">",
                0),
            0u)
      << page;
  for (const std::string& piece : {
           std::string("framespacing=\"1\" name=\"split\" id=\"split\"> "),
           "<frame name=\"messages\" src=\"/messages" + q + "\"",
           "<frame name=\"selfword\" src=\"/selfword" + q + "\"",
           "<frame name=\"goto\" src=\"/goto?session=" + key + "&RoomName=大厅\"",
           "<frame name=\"form\" src=\"/mainform" + q + "\"",
           "<frame name=\"online\" src=\"/online" + q + "\"",
           std::string("this.split.rows=\"65,35%,*,60\";"),
       })
    EXPECT_NE(page.find(piece), std::string::npos) << piece;
  EXPECT_NE(page.find("</frameset><noframes><body></body></noframes> </BODY></HTML>\n\n"),
            std::string::npos);
  // The user is in the room: it counts him.
  std::string list = GuestLogon(server.Port());
  EXPECT_NE(list.find("[在线总人数:1人]"), std::string::npos);
}

TEST(LogonProtocol, LockedRoomLogonWaitsForApproval) {
  TestServer server(kUsersIni);
  // The server made the super manager's account at its start.
  const std::string bosspw = server.ManagerPassword();
  ASSERT_FALSE(bosspw.empty()) << server.Console();
  std::string hall = UrlEncode(kHall);
  // boss makes himself manager of the hall and locks it.
  std::string first = Logon(server.Port(), "boss", bosspw, "&RoomName=" + hall);
  std::string k1 = FindSessionKey(first);
  ASSERT_TRUE(IsSessionKey(k1)) << first;
  HttpPost(
      server.Port(), "/mainform",
      "session=" + k1 + "&RoomName=" + hall + "&message=" + UrlEncode("/setmanager boss 大厅"));
  HttpPost(server.Port(), "/mainform",
           "session=" + k1 + "&RoomName=" + hall + "&message=" + UrlEncode("/lockroom"));

  // His second logon into the room makes him a manager there.
  std::string k2 = FindSessionKey(Logon(server.Port(), "boss", bosspw, "&RoomName=" + hall));
  ASSERT_TRUE(IsSessionKey(k2));
  PushStream managerStream(server.Port(),
                           "/messages?session=" + k2 + "&RoomName=" + hall + "&nid=node1");
  ASSERT_TRUE(managerStream.Connected());
  managerStream.ReadFor(300);

  std::string guestPage = GuestLogon(server.Port(), kHall);
  std::string g = FindSessionKey(guestPage);
  ASSERT_TRUE(IsSessionKey(g)) << guestPage;
  EXPECT_NE(guestPage.find("name=\"split\""), std::string::npos) << "he still gets the frameset";

  // The managers in the room get the approval links for the guest.
  EXPECT_TRUE(managerStream.WaitFor("&message=/authorize%20GUEST1000:node1%20大厅", 5000))
      << managerStream.All();
  EXPECT_NE(managerStream.All().find("&message=/refuse%20GUEST1000:node1%20大厅"),
            std::string::npos);
  EXPECT_NE(managerStream.All().find("/Blank?session=" + k2 + "&message=/authorize"),
            std::string::npos)
      << "the links carry the session of the manager who receives them";
  EXPECT_EQ(managerStream.All().find("session=" + k1), std::string::npos);

  // The user list marks the guest as one who may not speak, and the second boss record
  // as a manager.
  std::string online =
      HttpGet(server.Port(), "/online?session=" + g + "&RoomName=" + hall + "&nid=node1");
  EXPECT_NE(online.find("[<a href=\"javascript:parent.choose('GUEST1000');\""), std::string::npos)
      << online;
  EXPECT_EQ(CountOf(online, "<span class='flag2'>&</span>"), 1) << online;
}

TEST(LogonProtocol, UnlockedRoomLogonMaySpeak) {
  TestServer server;
  std::string g = FindSessionKey(GuestLogon(server.Port(), kHall));
  ASSERT_TRUE(IsSessionKey(g));
  std::string online = HttpGet(
      server.Port(), "/online?session=" + g + "&RoomName=" + UrlEncode(kHall) + "&nid=node1");
  EXPECT_NE(
      online.find("<span class='flag0'>(</span><a href=\"javascript:parent.choose('GUEST1000');\""),
      std::string::npos)
      << online;
}

TEST(LogonProtocol, KeysOfConcurrentLogonsAreDistinct) {
  TestServer server;
  std::mutex mutex;
  std::set<std::string> keys;
  std::vector<std::string> bad;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        std::string key = FindSessionKey(GuestLogon(server.Port()));
        std::lock_guard<std::mutex> lock(mutex);
        if (!IsSessionKey(key) || !keys.insert(key).second) bad.push_back(key);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_TRUE(bad.empty()) << bad.size() << " bad keys, first: " << (bad.empty() ? "" : bad[0]);
  EXPECT_EQ(keys.size(), 60u);
}

TEST(LogonProtocol, KickedNamesAndBannedAddressesAreRefused) {
  TestServer server(kUsersIni);
  // The server made the super manager's account at its start.
  const std::string bosspw = server.ManagerPassword();
  ASSERT_FALSE(bosspw.empty()) << server.Console();
  ASSERT_TRUE(CreateAccount(server, "carl", "carlpw"));
  std::string hall = UrlEncode(kHall);
  std::string k1 = FindSessionKey(Logon(server.Port(), "boss", bosspw, "&RoomName=" + hall));
  HttpPost(
      server.Port(), "/mainform",
      "session=" + k1 + "&RoomName=" + hall + "&message=" + UrlEncode("/setmanager boss 大厅"));
  ASSERT_TRUE(
      IsSessionKey(FindSessionKey(Logon(server.Port(), "carl", "carlpw", "&RoomName=" + hall))));

  HttpPost(server.Port(), "/mainform",
           "session=" + k1 + "&RoomName=" + hall + "&message=" + UrlEncode("/kick carl"));
  std::string kicked = Logon(server.Port(), "carl", "carlpw");
  EXPECT_EQ(BodyOf(kicked), SiteFileAsSent(server, "kicked.html")) << kicked;
  EXPECT_TRUE(IsSessionKey(FindSessionKey(Logon(server.Port(), "boss", bosspw))))
      << "other names still log on";

  // A ban bars the address (every logon here comes from 127.0.0.1) and wins over a kick.
  std::string g = FindSessionKey(GuestLogon(server.Port(), kHall));
  HttpPost(server.Port(), "/mainform",
           "session=" + k1 + "&RoomName=" + hall + "&message=" + UrlEncode("/ban GUEST1000"));
  EXPECT_EQ(BodyOf(Logon(server.Port(), "carl", "carlpw")), SiteFileAsSent(server, "banned.html"));
  EXPECT_EQ(BodyOf(GuestLogon(server.Port())), SiteFileAsSent(server, "banned.html"));
  // A refused name is checked first and still gets the visitor list.
  EXPECT_TRUE(IsVisitorRoomList(Logon(server.Port(), "a:b", "x")));
}

// Past the node's session bounds a logon gets the busy page and makes no user; the
// refusals are counted. Every test client comes from 127.0.0.1.
TEST(LogonProtocol, LogonsPastTheSessionBoundsAreAnsweredBusy) {
  struct Case {
    const char* settings;
    int accepted;  // guest logons that make a user before the first refusal
  } cases[] = {
      {"max_sessions = 3\nsessions_per_address = 0\n", 3},
      {"max_sessions = 100\nsessions_per_address = 2\n", 2},
      {"max_sessions = 0\nsessions_per_address = 4\n", 4},
      {"max_sessions = 250\n", 250},  // no bound per address when it is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const int admin = FreeLoopbackPort();
    TestServer server(std::string("[general]\n") + c.settings +
                      "[network]\nadmin_port = " + std::to_string(admin) + "\n");
    const std::string busy = SiteFileAsSent(server, "busy.html");
    ASSERT_FALSE(busy.empty());
    for (int i = 0; i < c.accepted; ++i)
      ASSERT_TRUE(IsSessionKey(FindSessionKey(GuestLogon(server.Port(), i % 2 ? kHall : "")))) << i;
    for (int i = 0; i < 2; ++i) EXPECT_EQ(BodyOf(GuestLogon(server.Port(), kHall)), busy);
    EXPECT_EQ(Metric(admin, "zentak_logons_total{kind=\"guest\"}"), c.accepted);
    EXPECT_EQ(Metric(admin, "zentak_logons_failed_total{reason=\"full\"}"), 2);
  }
}
