#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "chat/ChatGlobals.h"
#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "foundation/NamedLock.h"

TEST(NodeRecord, TagsValuesAndLineEnd) {
  EXPECT_EQ(NodeRecord("CP1", {{"SN", "12"}, {"UN", "bob"}}),
            "CT\x06"
            "CP1\x05SN\x06"
            "12\x05UN\x06"
            "bob\x05\r\n");
  EXPECT_EQ(NodeRecord("AUTH", {}),
            "CT\x06"
            "AUTH\x05\r\n");
  EXPECT_EQ(NodeRecord("LS", {{"IP", ""}}), "CT\x06LS\x05IP\x06\x05\r\n");
}

// The first serial of a process is 10: checked in a fresh copy of this test binary
// that runs only this test, before anything else has taken a serial.
TEST(SerialCounter, FirstSerialOfAProcessIsTenThenConsecutive) {
  if (std::getenv("ZENTAK_FRESH_SERIAL") != nullptr) {
    int first = TakeSerial();
    int second = TakeSerial();
    std::_Exit(first == 10 && second == 11 ? 0 : 1);
  }
  std::string command =
      "ZENTAK_FRESH_SERIAL=1 /proc/" + std::to_string(getpid()) +
      "/exe --gtest_filter=SerialCounter.FirstSerialOfAProcessIsTenThenConsecutive "
      ">/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  int a = TakeSerial();
  EXPECT_EQ(TakeSerial(), a + 1);
}

TEST(MessageStore, AddReplacesSameSerialAndRefusesEmptyText) {
  CMessageList store;
  store.AddRecord(5, "");
  EXPECT_EQ(store.Count(), 0);
  store.AddRecord(5, "first");
  store.AddRecord(6, "other");
  EXPECT_TRUE(store.SetStatus(5, 2));
  store.AddRecord(5, "second");
  EXPECT_EQ(store.Count(), 2);
  const CMessageList::Entry* e = store.FindBySerial(5);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->text, "second");
  EXPECT_EQ(e->status, -3);  // a fresh entry
  EXPECT_EQ(e->answer, "");
  EXPECT_FALSE(store.SetStatus(7, 1));
  EXPECT_FALSE(store.SetAnswer(6, ""));
  EXPECT_TRUE(store.SetAnswer(6, "ok"));
  EXPECT_EQ(store.FindBySerial(6)->answer, "ok");
  store.RemoveBySerial(5);
  EXPECT_EQ(store.FindBySerial(5), nullptr);
  store.Clear();
  EXPECT_EQ(store.Count(), 0);
}

TEST(MessageStore, KeepsAtMostTenThousandEntriesDroppingTheOldest) {
  CMessageList store;
  for (int i = 0; i < 10005; ++i) store.AddRecord(i, "r");
  EXPECT_EQ(store.Count(), 10000);
  EXPECT_EQ(store.FindBySerial(4), nullptr);
  EXPECT_NE(store.FindBySerial(5), nullptr);
  EXPECT_NE(store.FindBySerial(10004), nullptr);
}

class WaitForAnswerTest : public ::testing::Test {
 protected:
  // A cycle that holds only the message store, made as the start-up makes it.
  void SetUp() override {
    CreateCycle();
    CreateMessageList();
  }
  void TearDown() override { DestroyCycle(); }
  static void SetStatusLocked(int serial, int status) {
    CLockGuard guard(NamedLock(LockId::MsgList));
    MessageStore()->SetStatus(serial, status);
  }
};

TEST_F(WaitForAnswerTest, EndsWithTheStatusOnceSetAndRemovesTheEntry) {
  int serial = TakeSerial();
  PostRecord(serial, NodeRecord("CP1", {{"SN", std::to_string(serial)}, {"UN", "bob"}}));
  auto start = std::chrono::steady_clock::now();
  std::thread answer([serial] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    SetStatusLocked(serial, 1);
  });
  EXPECT_EQ(WaitForAnswer(serial), 1);
  answer.join();
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::seconds(4));  // polled about once a second
  CLockGuard guard(NamedLock(LockId::MsgList));
  EXPECT_EQ(MessageStore()->FindBySerial(serial), nullptr);
}

TEST_F(WaitForAnswerTest, TimesOutAfterTenPollsWithMinusOne) {
  int serial = TakeSerial();
  PostRecord(serial,
             "CT\x06"
             "CP1\x05\r\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForAnswer(serial), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(10));
  EXPECT_LT(waited, std::chrono::seconds(12));
  CLockGuard guard(NamedLock(LockId::MsgList));
  EXPECT_EQ(MessageStore()->FindBySerial(serial), nullptr);
}
