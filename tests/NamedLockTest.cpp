#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/NamedLock.h"
#include "foundation/Sockets.h"
#include "frontend/AdminServer.h"

// The named locks are recursive, which clang's thread-safety analysis does not model:
// these tests take a held lock again on purpose.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

TEST(NamedLock, RecursiveAndBoundedWait) {
  // Bound 0 ms: a held lock is given up at once.
  CNamedLock lock(LockFamily::kUserList, "test", 0, 1);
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
  CNamedLock lock(LockFamily::kUserList, "b", 20000, 10);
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
  CNamedLock lock(LockFamily::kUserList, "held", 0, 1);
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

// A wait that reaches its bound is counted for the lock's family, and the admin port
// shows it under the family's name alone: the per-object number or key in a lock's name
// (a session key a client chose) never becomes a label.
TEST(NamedLock, TimeoutsAreCountedByFamily) {
  struct NoServer : CAdminSource {
    CServiceFigures Figures() const override { return {}; }
    bool StoreAnswers(std::string&) const override { return true; }
  } none;
  struct Case {
    LockFamily family;
    std::string name;
    const char* label;
  } cases[] = {
      {LockFamily::kUserList, "n2p12", "n2p"},
      {LockFamily::kPushConnection, "n2j\"}\nzentak_users 9", "n2j"},
      {LockFamily::kRoomRegistry, "n2roomlist", "n2roomlist"},
  };
  for (const Case& c : cases) {
    auto series = [&] {
      std::string text = MetricsText(kInvalidSocket, none);
      std::string head = std::string("\nzentak_lock_timeouts_total{lock=\"") + c.label + "\"} ";
      size_t at = text.find(head);
      return at == std::string::npos ? -1LL : std::atoll(text.c_str() + at + head.size());
    };
    const long long before = series();
    ASSERT_GE(before, 0) << c.label;
    CNamedLock lock(c.family, c.name, 0, 1);
    CLockGuard holder(lock);
    ASSERT_TRUE(holder);
    std::thread waiter([&] {
      CLockGuard g(lock);
      EXPECT_FALSE(g);
    });
    waiter.join();
    EXPECT_EQ(series(), before + 1) << c.label;
    if (c.name != c.label) {
      EXPECT_EQ(MetricsText(kInvalidSocket, none).find(c.name), std::string::npos) << c.label;
    }
  }
}
