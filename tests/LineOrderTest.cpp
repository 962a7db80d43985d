// The other nodes' numbered lines back in order: repeats dropped, gaps held and asked
// for, lines gone or too old counted, and every store bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cluster/LineOrder.h"

namespace {

constexpr long long kAge = 60000;
constexpr long long kStart = 1000000;

// One sender ("n2", instance "a1") and what came out of the order so far.
struct Feed {
  CLineOrder order{kAge, kStart};
  std::vector<std::string> out;
  long long now = kStart + 5000;

  void Take(uint64_t number, long long timeMs = 0) {
    order.Take("n2", "a1", number, timeMs != 0 ? timeMs : now, "L" + std::to_string(number), now,
               out);
  }
  void Skip(uint64_t from, uint64_t owed, uint64_t first) {
    order.Skip("n2", "a1", from, owed, first, now, out);
  }
  std::vector<CLineOrder::Ask> AsksAfter(long long ms) {
    now += ms;
    return order.Asks(now);
  }
};

std::vector<std::string> Lines(std::initializer_list<int> numbers) {
  std::vector<std::string> out;
  for (int n : numbers) out.push_back("L" + std::to_string(n));
  return out;
}

// Arrivals in many orders, repeats among them: every line comes out once, in order.
TEST(LineOrder, LinesComeOutOnceAndInOrder) {
  const std::vector<std::vector<uint64_t>> arrivals = {
      {1, 2, 3, 4, 5},          {2, 3, 4, 5, 1},       {5, 4, 3, 2, 1},
      {1, 1, 2, 2, 3, 4, 5, 5}, {1, 3, 3, 5, 2, 4, 1},
  };
  for (const auto& arrival : arrivals) {
    Feed f;
    for (uint64_t n : arrival) f.Take(n);
    EXPECT_EQ(f.out, Lines({1, 2, 3, 4, 5})) << ::testing::PrintToString(arrival);
    EXPECT_EQ(f.order.Expired(), 0u);
  }
}

TEST(LineOrder, AGapIsAskedForAfterAWhileAndAgainWithoutProgress) {
  Feed f;
  f.Take(1);
  f.Take(4);
  EXPECT_TRUE(f.AsksAfter(10).empty()) << "a line may still be on its way";
  std::vector<CLineOrder::Ask> asks = f.AsksAfter(CLineOrder::kGapWaitMs);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].node, "n2");
  EXPECT_EQ(asks[0].instance, "a1");
  EXPECT_EQ(asks[0].from, 2u);
  EXPECT_EQ(asks[0].sinceMs, 0) << "every later line of a sender already taken from is owed";
  EXPECT_TRUE(f.AsksAfter(CLineOrder::kAskEveryMs / 2).empty()) << "once a second at most";
  EXPECT_EQ(f.AsksAfter(CLineOrder::kAskEveryMs).size(), 1u);
  f.Take(2);
  f.Take(3);
  EXPECT_EQ(f.out, Lines({1, 2, 3, 4}));
  EXPECT_TRUE(f.AsksAfter(10 * CLineOrder::kAskEveryMs).empty()) << "no gap left";
}

// After an outage no new line may come: the heartbeat's last number shows the gap.
TEST(LineOrder, AHeartbeatShowsLinesMissedAtTheEnd) {
  Feed f;
  f.Take(1);
  f.order.Heard("n2", "a1", 1, f.now);
  EXPECT_TRUE(f.AsksAfter(10 * CLineOrder::kAskEveryMs).empty());
  f.order.Heard("n2", "a1", 3, f.now);
  std::vector<CLineOrder::Ask> asks = f.AsksAfter(CLineOrder::kGapWaitMs);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].from, 2u);
}

// The sender's answer: lines it no longer keeps are given up and counted; those of them
// that came anyway are delivered; lines said before this node started are not due.
TEST(LineOrder, ASkipGivesUpWhatIsGoneAndCountsIt) {
  struct Case {
    const char* what;
    std::vector<uint64_t> before;  // taken before the answer
    uint64_t from, owed, first;
    std::vector<uint64_t> after;  // the resent lines
    std::vector<std::string> out;
    uint64_t expired;
  } cases[] = {
      {"gone in the middle", {1, 4, 6}, 2, 2, 5, {5, 6}, Lines({1, 4, 5, 6}), 2},
      {"nothing gone", {1, 3}, 2, 2, 2, {2, 3}, Lines({1, 2, 3}), 0},
      {"not owed: said before this node started",
       {50},
       1,
       48,
       48,
       {48, 49},
       Lines({48, 49, 50}),
       0},
      {"partly owed, partly gone",
       {50},
       1,
       40,
       45,
       {45, 46, 47, 48, 49},
       Lines({45, 46, 47, 48, 49, 50}),
       5},
      {"an answer that came late", {1, 2, 3}, 2, 2, 3, {}, Lines({1, 2, 3}), 0},
      {"an answer whose numbers run backwards", {1, 3}, 2, 2, 1, {2}, Lines({1, 2, 3}), 0},
      {"owed before from", {1, 3}, 4, 2, 4, {2}, Lines({1, 2, 3}), 0},
      {"an answer to another ask", {1, 4}, 3, 3, 4, {2, 3}, Lines({1, 2, 3, 4}), 0},
      {"past every number heard of", {1, 3}, 2, 2, 1000000, {4, 5}, Lines({1, 3, 4, 5}), 1},
  };
  for (const Case& c : cases) {
    Feed f;
    for (uint64_t n : c.before) f.Take(n);
    f.AsksAfter(CLineOrder::kAskEveryMs);
    f.Skip(c.from, c.owed, c.first);
    for (uint64_t n : c.after) f.Take(n);
    EXPECT_EQ(f.out, c.out) << c.what;
    EXPECT_EQ(f.order.Expired(), c.expired) << c.what;
  }
}

TEST(LineOrder, ASenderFirstHeardOfIsAskedForWhatWasSaidSinceThisNodeStarted) {
  Feed f;
  f.Take(50);
  std::vector<CLineOrder::Ask> asks = f.AsksAfter(CLineOrder::kGapWaitMs);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].from, 1u);
  EXPECT_EQ(asks[0].sinceMs, kStart);
  // An answer for another sender, or one never asked, changes nothing.
  f.order.Skip("n3", "a1", 1, 50, 50, f.now, f.out);
  f.order.Skip("n2", "b2", 1, 50, 50, f.now, f.out);
  EXPECT_TRUE(f.out.empty());
  Feed unasked;
  unasked.Take(1);
  unasked.Take(3);
  unasked.Skip(2, 2, 3);
  EXPECT_EQ(unasked.out, Lines({1})) << "an answer before any ask";
}

TEST(LineOrder, ALineTooOldWhenItsTurnComesIsDroppedAndCounted) {
  Feed f;
  f.Take(1, f.now - kAge - 1);
  f.Take(3, f.now - kAge + 5000);
  f.now += 6000;  // line 3 is too old by now too
  f.Take(2, f.now - 10);
  f.Take(4, f.now - 10);
  EXPECT_EQ(f.out, Lines({2, 4}));
  EXPECT_EQ(f.order.Expired(), 2u);
}

TEST(LineOrder, HeldLinesAndSendersAreBounded) {
  Feed f;
  const uint64_t beyond = CLineOrder::kHeldLines + 10;
  for (uint64_t n = 2; n <= beyond + 1; ++n) f.Take(n);
  f.Take(1);
  // What did not fit is asked for again once the held lines are out.
  EXPECT_EQ(f.out.size(), CLineOrder::kHeldLines + 1);
  f.order.Heard("n2", "a1", beyond + 1, f.now);
  std::vector<CLineOrder::Ask> asks = f.AsksAfter(CLineOrder::kAskEveryMs);
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].from, CLineOrder::kHeldLines + 2);

  Feed bytes;
  const std::string large(1 << 20, 'z');
  for (uint64_t n = 2; n < 40; ++n)
    bytes.order.Take("n2", "a1", n, bytes.now, large, bytes.now, bytes.out);
  bytes.Take(1);
  EXPECT_LE(bytes.out.size() - 1, CLineOrder::kHeldBytes / large.size());

  CLineOrder many(kAge, kStart);
  std::vector<std::string> out;
  for (size_t i = 0; i < CLineOrder::kSenders + 20; ++i)
    many.Take("n" + std::to_string(i), "a1", 1, kStart, "x", kStart, out);
  EXPECT_EQ(many.Senders(), CLineOrder::kSenders);
}

}  // namespace
