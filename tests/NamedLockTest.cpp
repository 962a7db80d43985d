#include "foundation/NamedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// The named locks are recursive, which clang's thread-safety analysis does not model:
// these tests take a held lock again on purpose.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

TEST(NamedLock, RecursiveAndBoundedWait) {
  CNamedLock lock("test", 0, 1);  // bound 0 ms: a held lock is given up at once
  {
    CLockGuard outer(lock);
    ASSERT_TRUE(outer);
    CLockGuard inner(lock);
    EXPECT_TRUE(inner) << "the holder may take it again";
    std::atomic<bool> got{true};
    std::thread other([&] {
      CLockGuard g(lock);
      got = static_cast<bool>(g);
    });
    other.join();
    EXPECT_FALSE(got) << "another thread gives up at the bound";
  }
  std::thread after([&] {
    CLockGuard g(lock);
    EXPECT_TRUE(g);
  });
  after.join();
}

TEST(NamedLock, BoundsFollowTheThreadId) {
  CNamedLock lock("b", 20000, 10);
  int bound = lock.BoundMs();
  EXPECT_GE(bound, 20000);
  EXPECT_LE(bound, 29000);
  EXPECT_EQ(bound % 1000, 0);
  EXPECT_EQ(NamedLock(LockId::ManagerLog).Name(), "ManagerLog");
  EXPECT_LE(NamedLock(LockId::ChatLogon).BoundMs(), 22000);
}

// The retire checks of the chat core rely on this: it names the holder, counts nested
// takes and clears on the last release.
TEST(NamedLock, KnowsWhetherThisThreadHoldsIt) {
  CNamedLock lock("held", 0, 1);
  EXPECT_FALSE(lock.HeldByThisThread());
  {
    CLockGuard outer(lock);
    {
      CLockGuard inner(lock);
      EXPECT_TRUE(lock.HeldByThisThread());
    }
    EXPECT_TRUE(lock.HeldByThisThread()) << "one take is still held";
    bool seenElsewhere = true;
    std::thread other([&] { seenElsewhere = lock.HeldByThisThread(); });
    other.join();
    EXPECT_FALSE(seenElsewhere);
  }
  EXPECT_FALSE(lock.HeldByThisThread());
}
