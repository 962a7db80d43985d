// The cluster's bus against a program that reaches the NATS server like any client:
// a hand-written NATS client (support/RawNats.h) that says CONNECT {}, subscribes to
// every subject of the installation and publishes what it likes. It reads nothing of
// the users, what it forges or replays changes nothing on either node, and its junk
// neither grows the nodes nor stops their lines.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "chat/MessageList.h"
#include "cluster/Envelope.h"
#include "cluster/Wire.h"
#include "support/BinaryRun.h"
#include "support/ChatClient.h"
#include "support/NatsServer.h"
#include "support/RawNats.h"
#include "support/TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kEvents[] = "zentak.ev";
const char kRecords[] = "zentak.records";
const char kRogueInstance[] = "00aa00aa00aa00aa";

// A message in the clear form the bus once took: sender node and instance, then fields.
std::string Clear(const std::string& node, const std::string& payload) {
  return CWireWriter().Add(node).Add(kRogueInstance).Text() + payload;
}
// Sealed the way a node seals, under a key that is not the cluster's.
std::string WrongKey(const std::string& subject, const std::string& node,
                     const std::string& payload) {
  CEnvelope other("a-guess-at-the-cluster-secret", "zentak", node, kRogueInstance);
  return other.Wrap(subject, payload, WallClockMs());
}

std::string Form(std::initializer_list<std::pair<std::string, std::string>> fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + "=" + UrlEncode(value);
  }
  return body;
}

std::string UsersAnswer(ChatClient& client) {
  client.stream.Mark();
  client.Command("/users");
  if (!client.WaitFor("在线总人数", 2000)) return "";
  client.Quiet(100);
  return client.stream.All();
}

bool WaitForUser(ChatClient& client, const std::string& name, int timeoutMs = 5000) {
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    if (UsersAnswer(client).find(name) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (Clock::now() < end);
  return false;
}

bool WaitForCluster(TestServer& server, const std::string& peer) {
  if (!server.WaitForConsole("Cluster zentak at", 5000)) return false;
  auto end = Clock::now() + std::chrono::seconds(5);
  do {
    std::string console = server.Console();
    if (peer.empty() || console.find("peer " + peer + " joined") != std::string::npos ||
        console.find("peers: " + peer) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (Clock::now() < end);
  return false;
}

// The account whose reset the rogue watches or forges.
bool RegisterAnn(TestServer& server, const std::string& password) {
  std::string page = HttpPost(server.Port(), "/register",
                              Form({{"username", "ann"},
                                    {"passwd1", password},
                                    {"passwd2", password},
                                    {"email", "me4711@example.cn"},
                                    {"years", "1990"},
                                    {"mon", "5"},
                                    {"days", "7"},
                                    {"question", "which school 4711?"},
                                    {"answer", "red star 4711"}}));
  return page.find("注册成功") != std::string::npos;
}

bool LogsOn(TestServer& server, const std::string& name, const std::string& password) {
  return HttpGet(server.Port(), "/logon?username=" + name + "&password=" + password)
             .find("<frame name=\"roomlist\"") != std::string::npos;
}

class ClusterSealProtocolTest : public ::testing::Test {
 protected:
  NatsServer nats;
  TestServer one{nats.NodeIni("node1")};
  TestServer two{nats.NodeIni("node2")};
  RawNats rogue{nats.Port()};

  void SetUp() override {
    ASSERT_TRUE(WaitForCluster(one, "node2")) << one.Console();
    ASSERT_TRUE(WaitForCluster(two, "node1")) << two.Console();
    ASSERT_TRUE(rogue.Connected());
    rogue.Subscribe("zentak.>", 1);
    ASSERT_TRUE(rogue.Flush());
  }
};

// Users log on at both nodes, whisper across them and reset a password from a node
// without the account store: the rogue sees the traffic of every subject and none of
// the keys, addresses, words, passwords or reset details in it.
TEST_F(ClusterSealProtocolTest, TheBusShowsNothingOfTheUsers) {
  ASSERT_TRUE(RegisterAnn(one, "old-pw-4711"));
  ChatClient alice(one, "大厅");
  ChatClient bob(two, "大厅");
  ASSERT_TRUE(alice.Ready() && bob.Ready());
  ASSERT_TRUE(WaitForUser(alice, bob.name)) << one.Console();
  alice.Say("whisper-text-4711", bob.name, true);
  ASSERT_TRUE(bob.WaitFor("whisper-text-4711"));

  // Only node 1's agent knows ann; node 3 sends its reset records over the bus.
  ASSERT_EQ(two.Stop(), 0);
  TestServer three(nats.NodeIni("node3") + "[accounts]\nagent = none\n");
  ASSERT_TRUE(WaitForCluster(three, "node1")) << three.Console();
  std::string second = HttpPost(three.Port(), "/Modify_Second", Form({{"username", "ann"}}), 15000);
  ASSERT_NE(second.find("which&#32;school&#32;4711?"), std::string::npos) << second;
  std::string done = HttpPost(three.Port(), "/changepass2",
                              Form({{"username", "ann"},
                                    {"email", "me4711@example.cn"},
                                    {"birthday", "1990-05-07"},
                                    {"answer", "red star 4711"},
                                    {"password", "new-pw-4711"}}),
                              15000);
  ASSERT_NE(done.find("修改口令成功"), std::string::npos) << done;
  ASSERT_TRUE(rogue.Flush());

  bool events = false, records = false, answers = false;
  for (const RawNats::Message& m : rogue.Messages()) {
    events = events || m.subject == kEvents;
    records = records || m.subject == kRecords;
    answers = answers || m.subject.rfind("zentak.answers.node3.", 0) == 0;
  }
  ASSERT_TRUE(events && records && answers) << "the rogue saw every subject's traffic";
  const std::string hidden[] = {
      alice.key,     bob.key,         "whisper-text-4711", "old-pw-4711",
      "new-pw-4711", "red star 4711", "me4711@example.cn", "which school 4711",
      "1990-05-07",  "127.0.0.1"};
  for (const RawNats::Message& m : rogue.Messages())
    for (const std::string& h : hidden) {
      EXPECT_EQ(m.payload.find(h), std::string::npos) << h << " on " << m.subject;
      EXPECT_EQ(m.subject.find(h), std::string::npos) << h;
    }
}

// Every kind of message, forged in the old clear form and sealed under a wrong key,
// as node1 itself (a new instance would drop its users) and as a node nobody knows.
TEST_F(ClusterSealProtocolTest, ForgedMessagesOfEveryKindChangeNothing) {
  ASSERT_TRUE(RegisterAnn(one, "old-pw-4711"));
  ChatClient alice(one, "大厅");
  ChatClient bob(two, "大厅");
  ASSERT_TRUE(alice.Ready() && bob.Ready());
  ASSERT_TRUE(WaitForUser(alice, bob.name) && WaitForUser(bob, alice.name));
  IdleListener elsewhere;
  const std::string relay = "127.0.0.1:" + std::to_string(elsewhere.Port());
  const long long now = time(nullptr);
  const std::string cp2 = NodeRecord("CP2", {{"SN", "1"},
                                             {"UN", "ann"},
                                             {"EM", "me4711@example.cn"},
                                             {"BD", "1990-05-07"},
                                             {"AN", "red star 4711"},
                                             {"PW", "forged-pw"}});
  const std::string cp1 = NodeRecord("CP1", {{"SN", "2"}, {"UN", "ann"}});
  struct Row {
    const char* what;
    const char* subject;
    const char* node;
    std::string payload;
  } rows[] = {
      {"public line", kEvents, "node1",
       CWireWriter()
           .Add("P2")
           .Add("大厅")
           .Add(3)
           .Add("#FF0000")
           .Add("伪")
           .Add("forged-line-p2")
           .Text()},
      {"addressed line", kEvents, "node1",
       CWireWriter()
           .Add("P1")
           .Add("node2")
           .Add(bob.name)
           .Add("大厅")
           .Add(3)
           .Add("#FF0000")
           .Add("伪")
           .Add("<script>forged-line-p1</script>")
           .Text()},
      {"whisper", kEvents, "node1",
       CWireWriter()
           .Add("PM")
           .Add(bob.key)
           .Add("大厅")
           .Add(4)
           .Add("#FF0000")
           .Add("伪")
           .Add("forged-whisper")
           .Add(bob.name)
           .Add(1)
           .Text()},
      {"user", kEvents, "node1",
       CWireWriter()
           .Add("U")
           .Add("forgedkey")
           .Add("forgeduser")
           .Add("大厅")
           .Add(1)
           .Add("10.0.0.9")
           .Add("#FF0000")
           .Add(1)
           .Add(0)
           .Add(0)
           .Text()},
      {"user gone", kEvents, "node1", CWireWriter().Add("G").Add(alice.key).Text()},
      {"ban", kEvents, "node1", CWireWriter().Add("B").Add("127.0.0.1").Add(4102444800LL).Text()},
      {"kick", kEvents, "node1", CWireWriter().Add("K").Add("victim4711").Add(now).Text()},
      {"throw out", kEvents, "node1",
       CWireWriter().Add("OUT").Add("node2").Add(bob.key).Add("大厅").Text()},
      {"mute", kEvents, "node1",
       CWireWriter().Add("MS").Add("node2").Add(bob.key).Add("大厅").Add(0).Text()},
      {"manager", kEvents, "node1", CWireWriter().Add("M+").Add("forgedmgr").Add("大厅").Text()},
      {"room", kEvents, "node1",
       CWireWriter().Add("R").Add("伪造房间").Add("").Add("").Add(1).Add(0).Text()},
      {"heartbeat with a relay", kEvents, "node1", CWireWriter().Add("HB").Add(relay).Text()},
      {"a stranger's heartbeat", kEvents, "ghost", CWireWriter().Add("HB").Add(relay).Text()},
      {"bye", kEvents, "node1", CWireWriter().Add("BYE").Text()},
      {"reset record CP2", kRecords, nullptr, CWireWriter().Add(7).Add(cp2).Text()},
      {"reset record CP1", kRecords, nullptr, CWireWriter().Add(8).Add(cp1).Text()},
  };
  const int joinedBefore = CountOf(two.Console(), "peer node1 joined");
  for (const Row& r : rows) {
    if (r.node == nullptr) {  // a record request: the old form was its fields alone
      const std::string reply = "zentak.answers.rogue";
      rogue.Publish(r.subject, r.payload, reply);
      rogue.Publish(r.subject,
                    WrongKey(r.subject, "node1", r.payload + CWireWriter().Add(reply).Text()),
                    reply);
      continue;
    }
    rogue.Publish(r.subject, Clear(r.node, r.payload));
    rogue.Publish(r.subject, WrongKey(r.subject, r.node, r.payload));
  }
  ASSERT_TRUE(rogue.Flush());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));

  // Lines: none came; the real ones still do, and bob may still speak.
  alice.Say("real-after-forgery");
  ASSERT_TRUE(bob.WaitFor("real-after-forgery"));
  bob.Say("bob-still-speaks");
  ASSERT_TRUE(alice.WaitFor("bob-still-speaks"));
  for (ChatClient* c : {&alice, &bob})
    for (const char* word : {"forged-line-p2", "forged-line-p1", "forged-whisper"})
      EXPECT_EQ(c->stream.All().find(word), std::string::npos) << word;
  // Users: nobody new, nobody gone, on either node.
  for (ChatClient* c : {&alice, &bob}) {
    std::string users = UsersAnswer(*c);
    EXPECT_EQ(users.find("forgeduser"), std::string::npos) << users;
    EXPECT_NE(users.find(alice.name), std::string::npos) << users;
    EXPECT_NE(users.find(bob.name), std::string::npos) << users;
  }
  EXPECT_EQ(CountOf(two.Console(), "peer node1 joined"), joinedBefore) << two.Console();
  for (TestServer* node : {&one, &two}) {
    EXPECT_EQ(node->Console().find("ghost"), std::string::npos) << node->Console();
    EXPECT_EQ(node->Console().find("peer node1 left"), std::string::npos) << node->Console();
    // Moderation: no ban, no kick, no manager, no room.
    EXPECT_EQ(LogOnPage(*node, "大厅", "", "").find("您的IP地址已被管理员禁止登录"),
              std::string::npos);
    EXPECT_EQ(LogOnPage(*node, "大厅", "victim4711", "x").find("您刚被管理员请出了聊天室"),
              std::string::npos);
    EXPECT_EQ(ReadFile(node->Dir() + "/managerlist.txt").find("forgedmgr"), std::string::npos);
    EXPECT_EQ(HttpGet(node->Port(), "/roomlist?session=" + alice.key).find("伪造房间"),
              std::string::npos);
  }
  // Relaying: alice's requests through node 2 still reach node 1.
  EXPECT_NE(HttpGet(two.Port(), "/online?session=" + alice.key).find(bob.name), std::string::npos);
  // Records: no agent answered, and ann's password is hers.
  ASSERT_TRUE(rogue.Flush());
  for (const RawNats::Message& m : rogue.Messages())
    EXPECT_NE(m.subject, "zentak.answers.rogue") << "an agent answered a forged record";
  EXPECT_TRUE(LogsOn(one, "ann", "old-pw-4711"));
  EXPECT_FALSE(LogsOn(one, "ann", "forged-pw"));
}

// A sealed message captured on the bus and sent again, on its subject or another, is
// not taken a second time.
TEST_F(ClusterSealProtocolTest, ACapturedMessageSentAgainIsIgnored) {
  ChatClient alice(one, "大厅");
  ChatClient bob(two, "大厅");
  ASSERT_TRUE(alice.Ready() && bob.Ready());
  ASSERT_TRUE(WaitForUser(alice, bob.name));
  bob.Sync();
  ASSERT_TRUE(rogue.Flush());
  rogue.Forget();
  alice.Say("replay-me-4711");
  ASSERT_TRUE(bob.WaitFor("replay-me-4711"));
  ASSERT_TRUE(rogue.Flush());
  const std::vector<RawNats::Message> captured = rogue.Messages();
  ASSERT_FALSE(captured.empty());
  bob.stream.Mark();
  for (const RawNats::Message& m : captured) {
    rogue.Publish(m.subject, m.payload);
    rogue.Publish(kRecords, m.payload, "zentak.answers.rogue");
  }
  ASSERT_TRUE(rogue.Flush());
  alice.Say("after-the-replay");
  ASSERT_TRUE(bob.WaitFor("after-the-replay"));
  bob.Quiet(300);
  EXPECT_EQ(bob.stream.All().find("replay-me-4711"), std::string::npos) << bob.stream.All();
}

// Junk of every shape, bounded in count and time: both nodes stay within a bound of
// memory and lines between them keep flowing meanwhile.
// Growth of a node's resident memory that the flood may cause. The sanitizers keep freed
// memory in quarantine (AddressSanitizer: up to 256 MiB), so their builds get more room;
// the plain build holds the flood's 80 MiB of junk to the tight bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kFloodSlackKiB = 512 * 1024;
#else
constexpr long kFloodSlackKiB = 64 * 1024;
#endif

TEST_F(ClusterSealProtocolTest, AJunkFloodNeitherGrowsTheNodesNorStopsTheLines) {
  ChatClient alice(one, "大厅");
  ChatClient bob(two, "大厅");
  ASSERT_TRUE(alice.Ready() && bob.Ready());
  ASSERT_TRUE(WaitForUser(bob, alice.name));
  RawNats flooder(nats.Port());  // publishes only: the rogue's reading must not fill up
  ASSERT_TRUE(flooder.Connected());
  const long before1 = one.ResidentKiB(), before2 = two.ResidentKiB();
  ASSERT_GT(before1, 0);
  std::mt19937 random(4711);
  std::string junk(2048, '\0');
  const int kCount = 40000;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  int sent = 0;
  for (; sent < kCount && Clock::now() < deadline; ++sent) {
    for (char& c : junk) c = static_cast<char>(random());
    switch (sent % 4) {
      case 0:
        flooder.Publish(kEvents, junk);
        break;
      case 1:
        flooder.Publish(kEvents, "ZS1" + junk);
        break;  // opened, and refused
      case 2:
        flooder.Publish(kEvents, WrongKey(kEvents, "n" + std::to_string(sent), junk));
        break;
      case 3:
        flooder.Publish(kRecords, "ZS1" + junk, "zentak.answers.rogue");
        break;
    }
    if (sent == kCount / 2) alice.Say("through-the-flood");
  }
  ASSERT_TRUE(flooder.Flush(20000));
  EXPECT_TRUE(bob.WaitFor("through-the-flood", 10000)) << sent;
  alice.Say("after-the-flood");
  EXPECT_TRUE(bob.WaitFor("after-the-flood", 5000));
  const long growth1 = one.ResidentKiB() - before1, growth2 = two.ResidentKiB() - before2;
  std::printf("junk flood: %d messages of ~2 KiB; growth node1 %ld KiB, node2 %ld KiB\n", sent,
              growth1, growth2);
  EXPECT_LT(growth1, kFloodSlackKiB);
  EXPECT_LT(growth2, kFloodSlackKiB);
  EXPECT_TRUE(one.Running() && two.Running());
}

// A node of a cluster without a secret that seals, or with a node id that cannot
// travel, does not start; the secret is never printed.
TEST(ClusterSealStart, ANodeWithoutASoundSecretOrNodeIdDoesNotStart) {
  NatsServer nats;
  struct Case {
    const char* what;
    std::string ini;
    std::string line;
  } cases[] = {
      {"no secret", "[cluster]\nsecret = \"\"\n", "[cluster] secret must hold at least 16 bytes"},
      {"short secret", "[cluster]\nsecret = fifteen-bytes!!\n",
       "[cluster] secret must hold at least 16 bytes"},
      {"node id with a blank", "[general]\nnodeid = \"node 1\"\n",
       "[general] nodeid = \"node 1\" is not 1 to 64 letters"},
  };
  for (const Case& c : cases) {
    char tmpl[] = "/tmp/zentak-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    WriteFile(dir + "/zentakchatn2.ini",
              TestServer::BaseIni() + nats.NodeIni("node1") + c.ini +
                  "\n[network]\nhttp_port = " + std::to_string(FreeLoopbackPort()) + "\n");
    BinaryRun run = RunBinary({"-debug"}, dir, {}, 15000);
    EXPECT_EQ(run.status, 1) << c.what << run.out;
    EXPECT_NE(run.out.find("Can't join the cluster: " + c.line), std::string::npos)
        << c.what << run.out;
    EXPECT_EQ(run.out.find("fifteen-bytes"), std::string::npos) << run.out;
    int ignored = std::system(("rm -rf '" + dir + "'").c_str());
    (void)ignored;
  }
}

// The NATS server's own lock: with a token, the nodes meet and a client without it is
// turned away.
TEST(ClusterSealStart, ANatsTokenKeepsOtherClientsOut) {
  NatsServer nats({"--auth", "nats-token-4711"});
  TestServer one(nats.NodeIni("node1") + "token = nats-token-4711\n");
  TestServer two(nats.NodeIni("node2") + "token = nats-token-4711\n");
  ASSERT_TRUE(WaitForCluster(one, "node2")) << one.Console();
  ASSERT_TRUE(WaitForCluster(two, "node1")) << two.Console();
  RawNats stranger(nats.Port());
  EXPECT_FALSE(stranger.Connected());
  ChatClient alice(one, "大厅");
  ChatClient bob(two, "大厅");
  ASSERT_TRUE(alice.Ready() && bob.Ready());
  alice.Say("behind-the-token");
  EXPECT_TRUE(bob.WaitFor("behind-the-token", 5000));
  EXPECT_EQ((one.Console() + two.Console()).find("nats-token-4711"), std::string::npos);
}

// A node without the account store waits for an agent's answer: answers forged for
// every serial, clear and under a wrong key, are not taken for it.
TEST(ClusterSealStart, ForgedAgentAnswersAreIgnored) {
  NatsServer nats;
  RawNats rogue(nats.Port());
  ASSERT_TRUE(rogue.Connected());
  rogue.Subscribe("zentak.records", 1);
  ASSERT_TRUE(rogue.Flush());
  TestServer lone(nats.NodeIni("node3") + "[accounts]\nagent = none\n");
  ASSERT_TRUE(WaitForCluster(lone, "")) << lone.Console();
  int asking = SendRaw(lone.Port(),
                       "POST /Modify_Second HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                       "application/x-www-form-urlencoded\r\nContent-Length: 12\r\n\r\n"
                       "username=ann");
  ASSERT_GE(asking, 0);
  std::string answers;
  auto end = Clock::now() + std::chrono::seconds(5);
  while (answers.empty() && Clock::now() < end) {
    rogue.ReadFor(50);
    for (const RawNats::Message& m : rogue.Messages())
      if (m.subject == kRecords) answers = m.reply;
  }
  ASSERT_EQ(answers.rfind("zentak.answers.node3.", 0), 0u) << answers;
  for (int serial = 0; serial < 3000; ++serial) {
    std::string answer = CWireWriter().Add(serial).Add(0).Add(0).Add("forged question 4711").Text();
    rogue.Publish(answers, answer);
    rogue.Publish(answers, WrongKey(answers, "node1", answer));
  }
  ASSERT_TRUE(rogue.Flush());
  std::string page = AnswerOf(asking, 15000);
  EXPECT_EQ(page.find("forged"), std::string::npos) << page;
  EXPECT_NE(page.rfind("HTTP/1.0 200", 0), std::string::npos) << page;
}

}  // namespace

namespace {

// TLS to the NATS server: nodes with tls_ca meet through a server that speaks only TLS,
// and a plain client gets nowhere. The certificate is made for the test (openssl).
TEST(ClusterSealStart, NodesMeetOverTlsToTheNatsServer) {
  char tmpl[] = "/tmp/zentak-tls-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string make =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=DNS:127.0.0.1,IP:127.0.0.1 -keyout '" +
      dir + "/key.pem' -out '" + dir + "/cert.pem' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  {
    NatsServer nats({"--tls", "--tlscert", dir + "/cert.pem", "--tlskey", dir + "/key.pem"});
    const std::string tls = "tls_ca = " + dir + "/cert.pem\n";
    TestServer one(nats.NodeIni("node1") + tls);
    TestServer two(nats.NodeIni("node2") + tls);
    ASSERT_TRUE(WaitForCluster(one, "node2")) << one.Console();
    ASSERT_TRUE(WaitForCluster(two, "node1")) << two.Console();
    RawNats plain(nats.Port());
    EXPECT_FALSE(plain.Connected());
    ChatClient alice(one, "大厅");
    ChatClient bob(two, "大厅");
    ASSERT_TRUE(alice.Ready() && bob.Ready());
    alice.Say("over-tls");
    EXPECT_TRUE(bob.WaitFor("over-tls", 5000));
  }
  int ignored = std::system(("rm -rf '" + dir + "'").c_str());
  (void)ignored;
}

}  // namespace
