// The line messages a node keeps for resending: forgotten by age, count and bytes, and
// what an asker is owed of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/SentLines.h"

namespace {

std::vector<uint64_t> Numbers(const CSentLines::Resend& r) {
  std::vector<uint64_t> out;
  for (const CSentLines::Line* line : r.lines) out.push_back(line->number);
  return out;
}

// Lines 1 to 5 said at 1 s, 2 s, ... 5 s, kept for 10 s.
TEST(SentLines, AnAskerGetsWhatIsKeptOfWhatItIsOwed) {
  struct Case {
    const char* what;
    uint64_t from;
    long long sinceMs;
    long long nowMs;
    uint64_t owed, first;
    std::vector<uint64_t> resent;
  } cases[] = {
      {"everything", 1, 0, 5000, 1, 1, {1, 2, 3, 4, 5}},
      {"from a number on", 3, 0, 5000, 3, 3, {3, 4, 5}},
      {"the oldest forgotten by age", 1, 0, 12500, 1, 3, {3, 4, 5}},
      {"said since a kept time", 1, 3500, 5000, 4, 4, {4, 5}},
      {"said since a forgotten time", 1, 1500, 12500, 2, 3, {3, 4, 5}},
      {"since a later time than any", 1, 99000, 5000, 6, 6, {}},
      {"from past the last", 9, 0, 5000, 6, 6, {}},
      {"all forgotten", 1, 0, 60000, 1, 6, {}},
  };
  for (const Case& c : cases) {
    CSentLines sent(10000);
    for (int i = 1; i <= 5; ++i) sent.Add("line" + std::to_string(i), i * 1000);
    CSentLines::Resend r = sent.Since(c.from, c.sinceMs, c.nowMs);
    EXPECT_EQ(r.owed, c.owed) << c.what;
    EXPECT_EQ(r.first, c.first) << c.what;
    EXPECT_EQ(Numbers(r), c.resent) << c.what;
  }
}

TEST(SentLines, KeptLinesAreBoundedByCountAndBytes) {
  CSentLines many(60000);
  for (size_t i = 0; i < CSentLines::kMaxLines + 10; ++i) many.Add("x", 1000);
  EXPECT_EQ(many.Kept(), CSentLines::kMaxLines);
  EXPECT_EQ(many.Since(1, 0, 1000).first, 11u);

  CSentLines large(60000);
  const std::string mib(1 << 20, 'y');
  for (int i = 0; i < 20; ++i) large.Add(mib, 1000);
  EXPECT_LE(large.Bytes(), CSentLines::kMaxBytes);
  EXPECT_EQ(large.Last(), 20u);
  EXPECT_EQ(large.Since(1, 0, 1000).first, 20u - large.Kept() + 1);
}

// A clock that steps back never makes a line older than the one before it, so the
// search by time stays right.
TEST(SentLines, TimesNeverRunBackwards) {
  CSentLines sent(10000);
  sent.Add("a", 5000);
  EXPECT_EQ(sent.Add("b", 4000).timeMs, 5000);
  EXPECT_EQ(sent.Since(1, 5000, 5000).owed, 1u);
}

}  // namespace
