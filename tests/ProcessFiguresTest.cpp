// The process figures of /proc: the stat line read by its fields (a command name may
// hold blanks and parentheses), and the live figures of this test process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ProcessFigures.h"

namespace {

// A stat line with the given command name; utime 250, stime 50, starttime 4000 ticks,
// rss 300 pages.
std::string StatLine(const std::string& name) {
  return "4242 (" + name +
         ") S 1 4242 4242 0 -1 4194560 500 0 0 0 250 50 0 0 20 0 11 0 4000 90000000 300 "
         "18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 17 2 0 0 0 0 0\n";
}

TEST(ProcessFigures, StatLinesAreReadFromTheLastParenthesis) {
  struct Case {
    std::string stat;
    bool ok;
  } cases[] = {
      {StatLine("zentakchatky"), true},
      {StatLine("a b) 7 8 (c"), true},  // a name that looks like fields
      {StatLine(")"), true},
      {StatLine(""), true},
      {"4242 (x) S 1 2 3", false},  // cut short
      {"4242 x S 1 4242 4242 0 -1 4194560 500 0 0 0 250 50 0 0 20 0 11 0 4000 9 300", false},
      {"", false},
      {"4242 (x) S 1 4242 4242 0 -1 4194560 500 0 0 0 -250 50 0 0 20 0 11 0 4000 9 300 1", false},
      {"4242 (x) S 1 4242 4242 0 -1 4194560 500 0 0 0 2x 50 0 0 20 0 11 0 4000 9 300 1", false},
  };
  for (const Case& c : cases) {
    CProcessFigures f;
    ASSERT_EQ(ParseProcStat(c.stat, 100, 4096, 1700000000, f), c.ok) << c.stat;
    if (!c.ok) continue;
    EXPECT_DOUBLE_EQ(f.cpuSeconds, 3.0) << c.stat;
    EXPECT_DOUBLE_EQ(f.startTime, 1700000040.0) << c.stat;
    EXPECT_EQ(f.residentBytes, 300u * 4096u) << c.stat;
  }
  CProcessFigures f;
  EXPECT_FALSE(ParseProcStat(StatLine("x"), 0, 4096, 1, f)) << "no clock rate";
}

TEST(ProcessFigures, BootTimeAndFileLimit) {
  EXPECT_EQ(BootTimeOf("cpu  1 2 3\nintr 5\nbtime 1798899322\nprocesses 9\n"), 1798899322u);
  EXPECT_EQ(BootTimeOf("cpu  1 2 3\nxbtime 5\n"), 0u);
  struct Case {
    const char* limits;
    uint64_t max;
  } cases[] = {
      {"Limit Soft Limit Hard Limit Units\nMax open files            1024                 "
       "524288               files\n",
       1024},
      {"Max processes 63 63 processes\nMax open files unlimited unlimited files\n",
       std::numeric_limits<uint64_t>::max()},
      {"Max processes 63 63 processes\n", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MaxOpenFilesOf(c.limits), c.max) << c.limits;
}

// This process as /proc sees it: its descriptors counted as they open, its file limit,
// a start in the past, its resident memory.
TEST(ProcessFigures, TheLiveFiguresAreThisProcesss) {
  CProcessFigures before;
  ASSERT_TRUE(ReadProcessFigures(before));
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) fds.push_back(dup(0));
  CProcessFigures after;
  ASSERT_TRUE(ReadProcessFigures(after));
  for (int fd : fds) close(fd);
  EXPECT_EQ(after.openFds, before.openFds + 5);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(after.maxFds, limit.rlim_cur);
  EXPECT_GT(after.startTime, static_cast<double>(time(nullptr)) - 3600);
  EXPECT_LE(after.startTime, static_cast<double>(time(nullptr)) + 1);
  // The kernel's other count of the same pages, in /proc/self/status.
  std::ifstream status("/proc/self/status");
  long rssKiB = -1;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) rssKiB = std::atol(line.c_str() + 6);
  ASSERT_GT(rssKiB, 0);
  EXPECT_NEAR(static_cast<double>(after.residentBytes), rssKiB * 1024.0, rssKiB * 1024.0 * 0.1);

  // Three tenths of a second of work show as CPU seconds (the clock ticks in hundredths).
  timespec start{}, now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
  volatile unsigned long spin = 0;
  do {
    for (int i = 0; i < 100000; ++i) spin = spin + 1;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  } while ((now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 < 0.3);
  CProcessFigures worked;
  ASSERT_TRUE(ReadProcessFigures(worked));
  EXPECT_GE(worked.cpuSeconds - after.cpuSeconds, 0.2);
  EXPECT_LE(worked.cpuSeconds - after.cpuSeconds, 1.5);
}

}  // namespace
