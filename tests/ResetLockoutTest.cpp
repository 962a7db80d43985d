// The reset lock-out of the account agent: the checks it lets run, the ones it refuses,
// the console line of each lock-out, and the counts that the agents of a cluster share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/AccountHint.h"
#include "accounts/AccountStore.h"
#include "accounts/Accounts.h"
#include "accounts/LogonThrottle.h"
#include "accounts/ResetLockout.h"
#include "agent/AccountAgent.h"
#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "support/TestWorld.h"

namespace {

struct FakeClock {
  time_t now = 1000000;
  CLogonThrottle::Clock Get() {
    return [this] { return now; };
  }
};

// One agent's table, with the rules of the reset.
struct Agent {
  explicit Agent(FakeClock& clock) : throttle(64, clock.Get(), CLogonThrottle::kResetRules) {}
  // The status of one check whose outcome is right; checks counts the checks that ran.
  int Check(const std::string& name, const std::string& address, bool right) {
    return CheckResetAnswer(&throttle, name, address, [&] {
      ++checks;
      return right;
    });
  }
  CLogonThrottle throttle;
  int checks = 0;
};

TEST(ResetLockout, FiveWrongAnswersLockTheAccountAndTheAddressForFifteenMinutes) {
  FakeClock clock;
  Agent agent(clock);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(agent.Check("ann", "10.0.0." + std::to_string(i), false), kResetWrong);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(agent.Check("bob" + std::to_string(i), "10.9.9.9", false), kResetWrong);
  ASSERT_EQ(agent.checks, 10);
  const struct {
    const char* name;
    const char* address;
    int status;
  } cases[] = {
      {"ann", "10.1.1.1", kResetLocked},   // the account, from anywhere
      {"carl", "10.9.9.9", kResetLocked},  // anybody from the address
      {"carl", "10.1.1.1", kResetDone},    // neither
      {"Ann", "10.1.1.2", kResetDone},     // names are exact
  };
  for (const auto& c : cases)
    EXPECT_EQ(agent.Check(c.name, c.address, true), c.status) << c.name << " " << c.address;
  EXPECT_EQ(agent.checks, 12) << "a locked check must not run";

  clock.now += 899;
  EXPECT_EQ(agent.Check("ann", "10.1.1.3", true), kResetLocked);
  clock.now += 2;
  EXPECT_EQ(agent.Check("ann", "10.1.1.3", true), kResetDone);
  EXPECT_EQ(agent.Check("carl", "10.9.9.9", true), kResetDone);
}

// Checks still running count: a check that starts while the running ones could reach
// the lock is answered busy, unchecked.
TEST(ResetLockout, AChecksRunningMeanwhileCanOnlyBeAnsweredBusy) {
  FakeClock clock;
  Agent agent(clock);
  for (int i = 0; i < 4; ++i) agent.Check("ann", "10.0.0." + std::to_string(i), false);
  int inner = -1;
  int outer = CheckResetAnswer(&agent.throttle, "ann", "10.0.0.9", [&] {
    inner = agent.Check("ann", "10.0.0.10", true);
    return false;
  });
  EXPECT_EQ(outer, kResetWrong);
  EXPECT_EQ(inner, kResetBusy);
  EXPECT_EQ(agent.checks, 4);
  EXPECT_EQ(agent.Check("ann", "10.0.0.11", true), kResetLocked);
}

// One console line per lock-out, with the control bytes of a hostile account name or
// address written as %XX.
TEST(ResetLockout, EachLockOutIsNamedOnceOnItsOwnLine) {
  FakeClock clock;
  Agent agent(clock);
  const std::string name = "x\x1b[2J\x01su";
  const std::string address = "10.0.0.1\x07";
  testing::internal::CaptureStdout();
  for (int i = 0; i < 7; ++i) agent.Check(name, address, false);
  std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(console,
            "Password reset locked for 15 minutes: account x%1B[2J%01su\n"
            "Password reset locked for 15 minutes: address 10.0.0.1%07\n");
}

// Two agents that share their counts, as the cluster node publishes them: failures on
// either lock both, a right answer on one clears the account on both.
TEST(ResetLockout, SharedCountsLockEveryAgent) {
  FakeClock clock;
  Agent one(clock), two(clock);
  // One share per process: what agent one counts goes to two; two's own checks here
  // are those of a process that has no peer.
  std::vector<std::string> shared;
  Agent* to = &two;
  SetResetCheckShare([&](const std::string& name, const std::string& address, bool right) {
    if (to == nullptr) return;
    shared.push_back(name + " " + address + (right ? " right" : " wrong"));
    ApplySharedResetCheck(&to->throttle, name, address, right);
  });
  auto onTwo = [&](const std::string& name, const std::string& address, bool right) {
    to = nullptr;
    int status = two.Check(name, address, right);
    to = &two;
    return status;
  };
  for (int i = 0; i < 3; ++i) one.Check("ann", "10.0.0.1", false);
  one.Check("ann", "10.0.0.1", true);  // the account is cleared, the address keeps its count
  for (int i = 0; i < 4; ++i) one.Check("ann", "10.0.0.2", false);
  EXPECT_EQ(onTwo("ann", "10.0.0.3", false), kResetWrong) << "the right answer was shared";
  EXPECT_EQ(onTwo("ann", "10.0.0.3", true), kResetLocked);
  one.Check("bob", "10.0.0.1", false);
  one.Check("bob", "10.0.0.1", false);
  EXPECT_EQ(onTwo("carl", "10.0.0.1", true), kResetLocked) << "five from 10.0.0.1";
  // A locked answer is no check: nothing of it is shared.
  EXPECT_EQ(one.Check("dee", "10.0.0.1", true), kResetLocked);
  SetResetCheckShare(nullptr);
  EXPECT_EQ(shared.size(), 10u);
  EXPECT_EQ(shared[3], "ann 10.0.0.1 right");

  // Hostile counts from the bus: overlong fields are ignored, so none grows the table.
  const std::string huge(5000, 'n');
  for (int i = 0; i < 10; ++i) {
    ApplySharedResetCheck(&two.throttle, huge, "10.0.0.5", false);
    ApplySharedResetCheck(&two.throttle, "dee", huge, false);
  }
  EXPECT_EQ(two.Check("dee", "10.0.0.6", true), kResetDone);
  EXPECT_EQ(two.Check("eve", "10.0.0.5", true), kResetDone);
}

// Through the agent's records: the CP2 record's address field and account name are the
// keys, and a locked check leaves the password as it was.
class ResetLockoutAgentTest : public WorldTest {
 protected:
  void SetUp() override {
    CAccountStore store((world.Dir() + "/users/").c_str());
    CAccountHint hint = CAccountHint::FromRegistration("q?", "red", "me@example.cn", "1990-5-7");
    ASSERT_EQ(store.CreateAccount("ann", "old", hint), 1);
    ASSERT_EQ(store.CreateAccount("bob", "old", hint), 1);
    ASSERT_NE(ResetThrottle(), nullptr);
  }
  static int Status(const std::string& name, const std::string& answer, const std::string& password,
                    const std::string& address) {
    CAgentReply reply;
    EXPECT_TRUE(AnswerAccountRecord(NodeRecord("CP2", {{"SN", "8"},
                                                       {"UN", name},
                                                       {"EM", "me@example.cn"},
                                                       {"BD", "1990-5-7"},
                                                       {"AN", answer},
                                                       {"PW", password},
                                                       {"IP", address}}),
                                    reply));
    return reply.status;
  }
};

TEST_F(ResetLockoutAgentTest, TheRecordsAccountAndAddressAreLockedOut) {
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(Status("ann", "blue", "x", "10.0.0." + std::to_string(i)), kResetWrong);
  EXPECT_EQ(Status("ann", "red", "guessed", "10.0.1.1"), kResetLocked);
  EXPECT_TRUE(AccountAccepts("ann", "old", ""));
  for (int i = 0; i < 5; ++i) Status("nobody" + std::to_string(i), "red", "x", "10.0.2.2");
  EXPECT_EQ(Status("bob", "red", "guessed", "10.0.2.2"), kResetLocked);
  EXPECT_TRUE(AccountAccepts("bob", "old", ""));
  EXPECT_EQ(Status("bob", "red", "new", "10.0.2.3"), kResetDone);
  EXPECT_TRUE(AccountAccepts("bob", "new", ""));
}

}  // namespace
