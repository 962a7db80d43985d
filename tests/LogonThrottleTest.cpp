// The logon throttle with a clock of the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "accounts/LogonThrottle.h"

namespace {
struct FakeClock {
  time_t now = 1000000;
  CLogonThrottle::Clock Get() {
    return [this] { return now; };
  }
};

void Fail(CLogonThrottle& t, const std::string& name, const std::string& address, int times = 1) {
  for (int i = 0; i < times; ++i) t.RecordFailure(name, address);
}
}  // namespace

TEST(LogonThrottle, FiveFailuresPauseTheNameAndTheAddressForThirtySeconds) {
  FakeClock clock;
  CLogonThrottle t(64, clock.Get());
  Fail(t, "ann", "10.0.0.1", 4);
  EXPECT_FALSE(t.Refuses("ann", "10.0.0.1"));
  Fail(t, "ann", "10.0.0.1");
  const struct {
    const char* name;
    const char* address;
    bool refused;
  } cases[] = {
      {"ann", "10.0.0.1", true},  {"ann", "10.0.0.2", true},   // the name, from anywhere
      {"bob", "10.0.0.1", true},                               // anybody from the address
      {"bob", "10.0.0.2", false}, {"Ann", "10.0.0.2", false},  // names are exact
  };
  for (const auto& c : cases) EXPECT_EQ(t.Refuses(c.name, c.address), c.refused) << c.name;

  clock.now += 29;
  EXPECT_TRUE(t.Refuses("ann", "10.0.0.2"));
  clock.now += 1;  // 30 s after the last failure: the next try is checked
  EXPECT_FALSE(t.Refuses("ann", "10.0.0.1"));
  Fail(t, "ann", "10.0.0.1");  // the sixth within 15 minutes pauses again
  EXPECT_TRUE(t.Refuses("ann", "10.0.0.9"));
  clock.now += 30;
  EXPECT_FALSE(t.Refuses("ann", "10.0.0.9"));
}

TEST(LogonThrottle, OnlyFiveFailuresWithinFifteenMinutesCount) {
  FakeClock clock;
  CLogonThrottle t(64, clock.Get());
  for (int i = 0; i < 5; ++i) {
    if (i > 0) clock.now += 226;  // the fifth comes 904 s after the first
    Fail(t, "ann", "10.0.0.1");
  }
  EXPECT_FALSE(t.Refuses("ann", "10.0.0.1"));
  clock.now += 1;
  Fail(t, "ann", "10.0.0.1");  // now the last five span 679 s
  EXPECT_TRUE(t.Refuses("ann", "10.0.0.1"));
}

TEST(LogonThrottle, SuccessForgetsTheNameButNotTheAddress) {
  FakeClock clock;
  CLogonThrottle t(64, clock.Get());
  Fail(t, "ann", "10.0.0.1", 4);
  t.RecordSuccess("ann");
  Fail(t, "ann", "10.0.0.2");
  EXPECT_FALSE(t.Refuses("ann", "10.0.0.2"));
  Fail(t, "bob", "10.0.0.1");  // the fifth failure from 10.0.0.1
  EXPECT_TRUE(t.Refuses("carl", "10.0.0.1"));
}

TEST(LogonThrottle, TheTableIsCappedAndForgetsOldEntries) {
  FakeClock clock;
  CLogonThrottle t(8, clock.Get());
  for (int i = 0; i < 100; ++i) Fail(t, "user" + std::to_string(i), "10.0.1." + std::to_string(i));
  EXPECT_LE(t.Size(), 8u);
  // A paused guesser keeps his entries while a flood of newer single failures passes.
  clock.now += 1;
  Fail(t, "ann", "10.0.0.1", 5);
  clock.now += 10;
  for (int i = 0; i < 100; ++i) Fail(t, "x" + std::to_string(i), "10.0.2." + std::to_string(i));
  EXPECT_TRUE(t.Refuses("ann", "10.0.0.3"));
  EXPECT_TRUE(t.Refuses("bob", "10.0.0.1"));
  EXPECT_LE(t.Size(), 8u);
  clock.now += CLogonThrottle::kWindowSeconds + 1;
  Fail(t, "late", "10.0.3.1");
  EXPECT_EQ(t.Size(), 2u);  // only the new name and address are left
}

TEST(LogonThrottle, APausedCheckIsNotRunAndCountsNothing) {
  FakeClock clock;
  CLogonThrottle throttle(64, clock.Get());
  int checks = 0;
  auto wrong = [&] {
    ++checks;
    return false;
  };
  auto right = [&] {
    ++checks;
    return true;
  };
  for (int i = 0; i < 5; ++i)
    EXPECT_FALSE(ThrottledPasswordCheck(&throttle, "ann", "10.0.0.1", wrong));
  EXPECT_EQ(checks, 5);
  for (int i = 0; i < 20; ++i)
    EXPECT_FALSE(ThrottledPasswordCheck(&throttle, "ann", "10.0.0.1", right));
  EXPECT_EQ(checks, 5);
  clock.now += CLogonThrottle::kPauseSeconds;  // refused tries did not extend the pause
  EXPECT_TRUE(ThrottledPasswordCheck(&throttle, "ann", "10.0.0.1", right));
  EXPECT_EQ(checks, 6);
}

// The password reset's rules: five wrong answers within 15 minutes lock for 15 minutes
// after the fifth, and each failure tells which pause it started, once.
TEST(LogonThrottle, ResetRulesLockForFifteenMinutesAndReportEachLockOnce) {
  FakeClock clock;
  CLogonThrottle t(64, clock.Get(), CLogonThrottle::kResetRules);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(t.RecordFailure("ann", "10.0.0." + std::to_string(i)), CLogonThrottle::kNothing);
    clock.now += 200;  // the fifth comes 800 s after the first
  }
  EXPECT_EQ(t.RecordFailure("ann", "10.0.0.9"), CLogonThrottle::kName);
  EXPECT_TRUE(t.Refuses("ann", "10.0.0.50"));
  clock.now += 899;  // the first failure is long out of the window: the lock still holds
  EXPECT_TRUE(t.Refuses("ann", "10.0.0.50"));
  clock.now += 1;
  EXPECT_FALSE(t.Refuses("ann", "10.0.0.50"));

  // One address failing for five names: the address is locked, the names are not.
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(t.RecordFailure("n" + std::to_string(i), "10.0.0.77"), CLogonThrottle::kNothing);
  EXPECT_EQ(t.RecordFailure("n4", "10.0.0.77"), CLogonThrottle::kAddress);
  EXPECT_TRUE(t.Refuses("n9", "10.0.0.77"));
  EXPECT_FALSE(t.Refuses("n0", "10.0.0.78"));
  // Both at once, and a failure during a lock reports nothing new.
  for (int i = 0; i < 4; ++i) t.RecordFailure("zed", "10.0.0.88");
  EXPECT_EQ(t.RecordFailure("zed", "10.0.0.88"), CLogonThrottle::kName | CLogonThrottle::kAddress);
  EXPECT_EQ(t.RecordFailure("zed", "10.0.0.88"), CLogonThrottle::kNothing);
}

TEST(LogonThrottle, ChecksStillRunningCountTowardThePause) {
  FakeClock clock;
  CLogonThrottle t(64, clock.Get());
  using Start = CLogonThrottle::Start;
  // Tries sent at once: five may run; the rest are busy until one ends.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(t.Begin("ann", "10.0.0.1"), Start::kCheck) << i;
  EXPECT_EQ(t.Begin("ann", "10.0.0.2"), Start::kBusy) << "the name, from anywhere";
  EXPECT_EQ(t.Begin("bob", "10.0.0.1"), Start::kBusy) << "anybody from the address";
  EXPECT_EQ(t.Begin("bob", "10.0.0.2"), Start::kCheck);
  t.End("bob", "10.0.0.2", true, true);
  for (int i = 0; i < 5; ++i) t.End("ann", "10.0.0.1", true, false);
  EXPECT_EQ(t.Begin("ann", "10.0.0.3"), Start::kPaused) << "five failed";

  // After the pause one check runs at a time, and a check that ends uncounted (an
  // outage) frees its place without a failure.
  clock.now += CLogonThrottle::kPauseSeconds;
  ASSERT_EQ(t.Begin("ann", "10.0.0.3"), Start::kCheck);
  EXPECT_EQ(t.Begin("ann", "10.0.0.4"), Start::kBusy);
  t.End("ann", "10.0.0.3", false, false);
  ASSERT_EQ(t.Begin("ann", "10.0.0.4"), Start::kCheck);
  t.End("ann", "10.0.0.4", true, true);
  EXPECT_EQ(t.Begin("ann", "10.0.0.5"), Start::kCheck) << "a success forgets the name";
  t.End("ann", "10.0.0.5", true, true);

  // Honest logons that succeed never pile up: one after the other they all run.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(t.Begin("carl", "10.0.0.9"), Start::kCheck) << i;
    t.End("carl", "10.0.0.9", true, true);
  }
}
