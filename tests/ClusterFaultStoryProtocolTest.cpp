// What a cluster's listeners are told when nodes fail, on the real binary with a
// nats-server of the test's own: a start refused because its node id is live tells
// nobody anything; a node that froze long enough to be dropped has its users leave,
// and when it comes back they enter again, each with the usual line.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/BinaryRun.h"
#include "support/ChatClient.h"
#include "support/NatsServer.h"
#include "support/TestServer.h"

namespace {

const char kHall[] = "大厅";
const char kLeft[] = "离开了聊天室";
const char kEntered[] = "进入了聊天室";

class ClusterFaultStoryTest : public ::testing::Test {
 protected:
  NatsServer nats;
  TestServer one{nats.NodeIni("node1")};
  TestServer two{nats.NodeIni("node2")};

  void SetUp() override {
    for (TestServer* node : {&one, &two})
      ASSERT_TRUE(node->WaitForConsole("Cluster zentak at", 5000)) << node->Console();
    ASSERT_TRUE(two.WaitForConsole("node1", 5000));
  }
  // Waits until listener lists every name of people (through /users).
  static bool Lists(ChatClient& listener, const std::vector<std::unique_ptr<ChatClient>>& people) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    do {
      ChatClient& l = listener;
      l.stream.Mark();
      l.Command("/users");
      l.WaitFor("在线总人数", 2000);
      l.Quiet(100);
      const std::string answer = l.stream.All();
      bool all = true;
      for (const auto& p : people) all = all && answer.find(p->name + "<") != std::string::npos;
      if (all) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
};

TEST_F(ClusterFaultStoryTest, ARefusedStartChangesNothingForAnyone) {
  std::vector<std::unique_ptr<ChatClient>> people;
  for (int i = 0; i < 8; ++i) people.push_back(std::make_unique<ChatClient>(two, kHall));
  for (const auto& p : people) ASSERT_TRUE(p->Ready()) << p->logonPage;
  ChatClient listener(one, kHall);
  ASSERT_TRUE(listener.Ready());
  ASSERT_TRUE(Lists(listener, people)) << listener.stream.All();
  listener.Sync();
  people[0]->Sync();

  // A second process with node id node2 is refused.
  char tmpl[] = "/tmp/zentak-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  WriteFile(dir + "/zentakchatn2.ini",
            TestServer::BaseIni() + nats.NodeIni("node2") +
                "\n[network]\nhttp_port = " + std::to_string(FreeLoopbackPort()) + "\n");
  BinaryRun run = RunBinary({"-debug"}, dir, {}, 15000);
  int ignored = std::system(("rm -rf '" + dir + "'").c_str());
  (void)ignored;
  ASSERT_EQ(run.status, 1) << run.out;

  // Nobody left or entered, on either node; everybody is still listed.
  const std::string heard = listener.Quiet(1500);
  EXPECT_EQ(heard.find(kLeft), std::string::npos) << heard;
  EXPECT_EQ(heard.find(kEntered), std::string::npos) << heard;
  const std::string atHome = people[0]->Quiet(100);
  EXPECT_EQ(atHome.find(kLeft), std::string::npos) << atHome;
  EXPECT_TRUE(Lists(listener, people));
  EXPECT_EQ(one.Console().find("peer node2 joined", one.Console().find("peer node2 joined") + 1),
            std::string::npos)
      << one.Console();
  // Lines still cross both ways.
  people[1]->Say("still-here");
  EXPECT_TRUE(listener.WaitFor("still-here"));
}

TEST_F(ClusterFaultStoryTest, AUserWhoseNodeWasDroppedEntersAgainWhenItComesBack) {
  ChatClient bob(two, kHall);
  ChatClient alice(one, kHall);
  ASSERT_TRUE(bob.Ready() && alice.Ready());
  alice.Sync();
  // Node 2 freezes past the 6 s in which a silent node is dropped.
  ASSERT_EQ(kill(two.Pid(), SIGSTOP), 0);
  const bool left = alice.WaitFor(bob.name, 10000) && alice.WaitFor(kLeft, 1000);
  kill(two.Pid(), SIGCONT);
  ASSERT_TRUE(left) << alice.stream.All() << one.Console();
  alice.stream.Mark();
  // Back: bob enters again, once, and is listed and heard.
  ASSERT_TRUE(alice.WaitFor(kEntered, 10000)) << alice.stream.All() << one.Console();
  EXPECT_NE(alice.stream.All().find(bob.name), std::string::npos) << alice.stream.All();
  alice.Quiet(1500);
  EXPECT_EQ(CountOf(alice.stream.All(), kEntered), 1) << alice.stream.All();
  bob.Say("back-again");
  EXPECT_TRUE(alice.WaitFor("back-again"));
}

}  // namespace
