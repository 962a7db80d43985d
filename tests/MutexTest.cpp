#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "foundation/Mutex.h"

namespace {
struct Box {
  CMutex mutex;
  CCondVar wake;
  int value GUARDED_BY(mutex) = 0;
};
}  // namespace

// A waiter lets the mutex go while it waits (else the setter could never take it) and
// holds it again when it returns, so it reads the value the setter wrote.
TEST(Mutex, WaitLetsGoAndTakesBack) {
  Box box;
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CMutexLock guard(box.mutex);
    box.value = 7;
    box.wake.Signal();
  });
  int seen = 0;
  {
    CMutexLock guard(box.mutex);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (box.value == 0 && box.wake.WaitUntil(box.mutex, until)) {
    }
    seen = box.value;
    box.value = 8;  // still ours: the setter's write came before
  }
  setter.join();
  EXPECT_EQ(seen, 7);
  CMutexLock guard(box.mutex);
  EXPECT_EQ(box.value, 8);
}

// A timed wait with nobody signalling reports the timeout, after about its time, with
// the mutex held again (another thread can take it only once the guard ends).
TEST(Mutex, TimedWaitReportsTheTimeout) {
  Box box;
  CMutexLock guard(box.mutex);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(box.wake.WaitFor(box.mutex, std::chrono::milliseconds(30)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  box.value = 1;
  guard.Unlock();
  std::thread other([&] {
    CMutexLock g(box.mutex);
    box.value = 2;
  });
  other.join();
  guard.Lock();
  EXPECT_EQ(box.value, 2) << "Unlock let the other thread in";
}

// Readers share the lock: a second reader gets in while the first holds it.
TEST(Mutex, ReadersShare) {
  CSharedMutex mutex;
  CReaderLock first(mutex);
  bool entered = false;
  std::thread second([&] {
    CReaderLock again(mutex);
    entered = true;
  });
  second.join();  // would never return if readers excluded each other
  EXPECT_TRUE(entered);
}
