// Test processes run side by side and each starts servers on ports it chose beforehand:
// no two processes may be handed the same port.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "support/PortClaim.h"

TEST(PortClaim, TwoProcessesNeverShareAPort) {
  constexpr int kEach = 40;
  int toParent[2], release[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  if (child == 0) {
    for (int i = 0; i < kEach; ++i) {
      int port = ClaimLoopbackPort();
      if (write(toParent[1], &port, sizeof port) != sizeof port) _exit(1);
    }
    char done;
    (void)read(release[0], &done, 1);  // holds its claims until the parent has claimed
    _exit(0);
  }
  std::set<int> theirs;
  for (int i = 0; i < kEach; ++i) {
    int port = 0;
    ASSERT_EQ(read(toParent[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    theirs.insert(port);
  }
  std::set<int> ours;
  for (int i = 0; i < 2 * kEach; ++i) ours.insert(ClaimLoopbackPort());
  ASSERT_EQ(write(release[1], "x", 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(theirs.size(), static_cast<size_t>(kEach));
  EXPECT_EQ(ours.size(), static_cast<size_t>(2 * kEach)) << "one process claims a port once";
  for (int port : ours) {
    EXPECT_EQ(theirs.count(port), 0u) << port << " was handed to both processes";
    EXPECT_LT(port, 32768) << "outside the kernel's range for outgoing connections";
  }
}
