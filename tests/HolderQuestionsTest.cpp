// The bounds of the questions "who holds this key?": answers and unknown keys are kept
// briefly, questions are bounded at once and per second, one key is asked once however
// many requests wait for it, and an answer counts only for its own question.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cluster/HolderQuestions.h"

namespace {

struct Bench {
  long long now = 1000000;
  std::vector<std::string> asked;
  CHolderQuestions::Limits limits;
  Bench() {
    limits.waitMs = 40;
    limits.inFlight = 2;
    limits.perSecond = 3;
    limits.negativeMs = 2000;
    limits.positiveMs = 5000;
    limits.cacheMost = 4;
  }
};

TEST(HolderQuestions, AnswersAndUnknownKeysAreKeptForTheirTime) {
  Bench b;
  CHolderQuestions q(b.limits, [&] { return b.now; });
  // The holder answers while the question is out.
  auto answering = [&](const std::string& key, long long question) {
    b.asked.push_back(key);
    q.Answered(question, key, "node2", true);
    return true;
  };
  auto silent = [&](const std::string& key, long long) {
    b.asked.push_back(key);
    return true;
  };
  struct Step {
    const char* what;
    long long advanceMs;
    std::string key;
    bool answers;
    const char* holder;
    size_t askedSoFar;
  } steps[] = {
      {"answered", 0, "aa1", true, "node2", 1},
      {"answer kept", 4000, "aa1", true, "node2", 1},
      {"answer expired", 1001, "aa1", true, "node2", 2},
      {"nobody answers", 0, "bb1", false, "", 3},
      {"unknown kept", 1999, "bb1", true, "", 3},
      {"unknown expired", 1, "bb1", true, "node2", 4},
  };
  for (const Step& s : steps) {
    b.now += s.advanceMs;
    EXPECT_EQ(q.Holder(s.key, 2, s.answers ? CHolderQuestions::Ask(answering) : silent), s.holder)
        << s.what;
    EXPECT_EQ(b.asked.size(), s.askedSoFar) << s.what;
  }
}

TEST(HolderQuestions, BoundsRefuseQuestionsAtOnce) {
  Bench b;
  CHolderQuestions q(b.limits, [&] { return b.now; });
  std::atomic<int> asked{0};
  auto silent = [&](const std::string&, long long) {
    ++asked;
    return true;
  };
  // Per second: three questions, then none until the next second.
  for (const char* key : {"k1", "k2", "k3", "k4"}) q.Holder(key, 2, silent);
  EXPECT_EQ(asked.load(), 3);
  b.now += 1000;
  q.Holder("k5", 2, silent);
  EXPECT_EQ(asked.load(), 4);

  // At once: two wait, a third key is refused without a question and without waiting.
  b.now += 1000;
  auto held = [&](const std::string&, long long) {
    ++asked;
    return true;
  };
  CHolderQuestions::Limits slow = b.limits;
  slow.waitMs = 600;
  CHolderQuestions busy(slow, [&] { return b.now; });
  std::thread t1([&] { busy.Holder("w1", 2, held); });
  std::thread t2([&] { busy.Holder("w2", 2, held); });
  while (asked.load() < 6) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(busy.Holder("w3", 2, held), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(asked.load(), 6);
  busy.Stop();  // wakes the waiters
  t1.join();
  t2.join();
}

TEST(HolderQuestions, OneKeyIsAskedOnceAndAnswersCountForTheirOwnQuestion) {
  Bench b;
  b.limits.waitMs = 2000;
  CHolderQuestions q(b.limits, [&] { return b.now; });
  std::atomic<long long> question{0};
  std::atomic<int> asked{0};
  auto ask = [&](const std::string&, long long n) {
    ++asked;
    question = n;
    return true;
  };
  std::string got[3];
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { got[i] = q.Holder("same", 3, ask); });
  while (question.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Answers to another question, another key or with no node change nothing; two of
  // three peers saying no do not end it; the holder does.
  q.Answered(question + 1, "same", "node9", true);
  q.Answered(question, "other", "node9", true);
  q.Answered(question, "same", "", true);
  q.Answered(question, "same", "node1", false);
  q.Answered(question, "same", "node2", false);
  q.Answered(question, "same", "node3", true);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(asked.load(), 1);
  for (const std::string& g : got) EXPECT_EQ(g, "node3");
}

// Every peer saying no ends the wait at once, and the key is then kept as unknown.
TEST(HolderQuestions, AKeyThatEveryPeerDeniesIsUnknownAtOnce) {
  Bench b;
  b.limits.waitMs = 5000;
  CHolderQuestions q(b.limits, [&] { return b.now; });
  int asked = 0;
  auto denied = [&](const std::string& key, long long question) {
    ++asked;
    q.Answered(question, key, "node2", false);
    q.Answered(question, key, "node3", false);
    return true;
  };
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(q.Holder("nobody", 2, denied), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(q.Holder("nobody", 2, denied), "");
  EXPECT_EQ(asked, 1);
}

TEST(HolderQuestions, AQuestionThatCouldNotGoIsNotKeptAndTheKeptAreBounded) {
  Bench b;
  b.limits.perSecond = 100;
  CHolderQuestions q(b.limits, [&] { return b.now; });
  int asked = 0;
  auto fails = [&](const std::string&, long long) {
    ++asked;
    return false;
  };
  EXPECT_EQ(q.Holder("x1", 2, fails), "");
  EXPECT_EQ(q.Holder("x1", 2, fails), "");
  EXPECT_EQ(asked, 2);
  // Four kept at most: the fifth key pushes one out, which is asked again.
  auto silent = [&](const std::string&, long long) {
    ++asked;
    return true;
  };
  for (const char* key : {"c1", "c2", "c3", "c4", "c5"}) q.Holder(key, 2, silent);
  asked = 0;
  for (const char* key : {"c1", "c2", "c3", "c4", "c5"}) q.Holder(key, 2, silent);
  EXPECT_GE(asked, 1) << "the kept answers are not bounded";
}

}  // namespace
