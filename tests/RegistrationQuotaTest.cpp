#include <gtest/gtest.h>

#include <string>

#include "chat/RegistrationQuota.h"

namespace {

struct FakeClock {
  time_t now = 1'000'000;
  CRegistrationQuota::Clock Fn() {
    return [this] { return now; };
  }
};

// Begin and End in one step, as a registration that ran to its end.
bool Register(CRegistrationQuota& q, const std::string& address, bool made = true) {
  if (!q.Begin(address)) return false;
  q.End(address, made);
  return true;
}

}  // namespace

TEST(RegistrationQuota, AnAddressMakesAtMostTheBoundWithinAnHour) {
  FakeClock clock;
  CRegistrationQuota q(3, 100, clock.Fn());
  const time_t start = clock.now;
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Register(q, "10.0.0.1")) << i;
    clock.now += 10;
  }
  EXPECT_FALSE(Register(q, "10.0.0.1"));
  EXPECT_TRUE(Register(q, "10.0.0.2")) << "each address has its own count";
  // The hour slides: each account frees its place an hour after it was made.
  clock.now = start + CRegistrationQuota::kWindowSeconds - 1;
  EXPECT_FALSE(Register(q, "10.0.0.1"));
  clock.now = start + CRegistrationQuota::kWindowSeconds;
  EXPECT_TRUE(Register(q, "10.0.0.1"));
  EXPECT_FALSE(Register(q, "10.0.0.1")) << "the second account is ten seconds younger";
  clock.now += 10;
  EXPECT_TRUE(Register(q, "10.0.0.1"));
}

TEST(RegistrationQuota, RunningRegistrationsCountAndFailedOnesAreForgotten) {
  FakeClock clock;
  CRegistrationQuota q(2, 100, clock.Fn());
  // A burst sent at once: two may run, the third is refused before either ends.
  ASSERT_TRUE(q.Begin("a"));
  ASSERT_TRUE(q.Begin("a"));
  EXPECT_FALSE(q.Begin("a"));
  q.End("a", false);  // a name already taken: nothing made
  EXPECT_TRUE(q.Begin("a")) << "the failed one gave its place back";
  q.End("a", true);
  q.End("a", true);
  EXPECT_FALSE(q.Begin("a"));
  // Failures alone never lock an address out.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(Register(q, "b", false)) << i;
  EXPECT_EQ(q.Size(), 1u) << "b holds nothing once its registrations ended unmade";
}

TEST(RegistrationQuota, ZeroIsNoBound) {
  CRegistrationQuota q(0);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(Register(q, "10.0.0.1")) << i;
  EXPECT_EQ(q.Size(), 0u);
}

// Many addresses cannot grow the table past its capacity, and a flood of fresh
// addresses pushes out those with the fewest accounts before a full one.
TEST(RegistrationQuota, TheTableIsBoundedAndKeepsTheFullestAddresses) {
  FakeClock clock;
  CRegistrationQuota q(2, 8, clock.Fn());
  ASSERT_TRUE(Register(q, "hostile"));
  ASSERT_TRUE(Register(q, "hostile"));
  for (int i = 0; i < 100; ++i) {
    clock.now += 1;
    EXPECT_TRUE(Register(q, "10.1.0." + std::to_string(i))) << i;
    EXPECT_LE(q.Size(), 8u);
  }
  EXPECT_FALSE(Register(q, "hostile")) << "its count survived the flood";
  // An hour on, the stale entries go at the next sweep of a full table.
  clock.now += CRegistrationQuota::kWindowSeconds;
  EXPECT_TRUE(Register(q, "late"));
  EXPECT_EQ(q.Size(), 1u);
  EXPECT_TRUE(Register(q, "hostile"));
}
