/*
 * Checks how ParseCommand turns a typed line into a command code plus an optional target and rest,
 * both handed back as pointers into the caller's buffer. The table test sends its cases through
 * Parse, and the other tests cover the cutting in place, the rebuild of the keyword table and
 * parsing during rebuilds. That table is shared by the whole process, so changed settings take
 * effect only after ResetCommandTable.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "chat/CommandParser.h"
#include "foundation/Settings.h"
#include "support/TestWorld.h"

namespace {
// In a parsed result the pointers lead into the storage string given to Parse, so they hold only
// while that string lives unchanged.
struct Parsed {
  int code;
  const char* target;  // nullptr: none
  const char* rest;    // nullptr: none
};

Parsed Parse(const std::string& text, std::string& storage) {
  storage = text;
  // Both start as a non-null junk value, so a path that forgets to write one cannot pass for
  // "none".
  char* target = reinterpret_cast<char*>(1);
  char* rest = reinterpret_cast<char*>(1);
  int code = ParseCommand(storage.data(), &target, &rest);
  return {code, target, rest};
}

// The quotes keep a null pointer apart from an empty string, and comparing the results compares
// text, not addresses.
std::string Show(const char* s) { return s ? "\"" + std::string(s) + "\"" : "none"; }

class CommandParser : public WorldTest {
 protected:
  CommandParser()
      : WorldTest(
            "[text]\n"
            "MSG_COMMAND_EVIDENCE = ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
            "MSG_COMMAND_LOGOFF = bye\n") {}
};
}  // namespace

// A prefix selects a command when it fits one keyword, as "/jo" does, while "/un" fits several and
// is ambiguous. One separator is eaten after the word, so "/kick  bob" leaves " bob".
TEST_F(CommandParser, TableOfCases) {
  struct Case {
    const char* text;
    Parsed expected;
  } cases[] = {
      {"", {kCmdNothing, nullptr, nullptr}},
      {"hello /join x", {kCmdSpeech, nullptr, "hello /join x"}},
      {"/", {kCmdUnknown, nullptr, nullptr}},
      {"/  \t", {kCmdUnknown, nullptr, nullptr}},
      {"/nosuch x", {kCmdUnknown, nullptr, nullptr}},
      {"/join lobby", {kCmdJoin, "lobby", nullptr}},
      {"/JoIn lobby 自建", {kCmdJoin, "lobby", "自建"}},
      {"/jo lobby", {kCmdJoin, "lobby", nullptr}},
      {"/create room kind more", {kCmdJoin, "room", "kind more"}},
      {"/join", {kCmdJoin, nullptr, nullptr}},
      {"/kick bob", {kCmdKick, nullptr, "bob"}},
      {"/kick  bob", {kCmdKick, nullptr, " bob"}},
      {"/kick bob\r\nsecond line", {kCmdKick, nullptr, "bob"}},
      {"/kick\n\r\nbob", {kCmdKick, nullptr, "bob"}},
      {"/kick\n", {kCmdKick, nullptr, nullptr}},
      {"/un", {kCmdAmbiguous, nullptr, nullptr}},
      {"/whoi x", {kCmdWhois, nullptr, "x"}},
      {"/me waves", {kCmdMe, nullptr, "waves"}},
      {"/m", {kCmdAmbiguous, nullptr, nullptr}},
      {"/msg bob hi there", {kCmdMsg, "bob", "hi there"}},
      {"/rm", {kCmdRm, nullptr, nullptr}},
      {"/r", {kCmdAmbiguous, nullptr, nullptr}},
      {"/help", {kCmdHelp, nullptr, nullptr}},
      {"/igno bob", {kCmdIgnore, "bob", nullptr}},
      {"/iglist", {kCmdIglist, nullptr, nullptr}},
      {"/user", {kCmdUsers, nullptr, nullptr}},
      {"/ip 1.2.3.4 x", {kCmdIp, "1.2.3.4", "x"}},
      {"/setmanager bob 大厅", {kCmdSetManager, "bob", "大厅"}},
      {"/estop\tbob", {kCmdEstop, nullptr, "bob"}},
      {"/abcdefghijklmnopqrs", {kCmdEvidence, nullptr, nullptr}},  // 19 of the 26
      {"/abcdefghijklmnopqrst", {kCmdUnknown, nullptr, nullptr}},
      {"/bye", {kCmdUnknown, nullptr, nullptr}},  // a lower-case keyword never matches
  };
  for (const Case& c : cases) {
    std::string storage;
    Parsed p = Parse(c.text, storage);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.code, c.expected.code);
    EXPECT_EQ(Show(p.target), Show(c.expected.target));
    EXPECT_EQ(Show(p.rest), Show(c.expected.rest));
  }
}

// The word is upper-cased where it stands and the blank at index 5 becomes the terminator, which
// puts "lobby" at 6 and "kind" at 12.
TEST_F(CommandParser, CutsTheTextInPlace) {
  std::string text = "/join lobby kind";
  char* target = nullptr;
  char* rest = nullptr;
  EXPECT_EQ(ParseCommand(text.data(), &target, &rest), kCmdJoin);
  EXPECT_STREQ(text.c_str(), "/JOIN");
  EXPECT_EQ(target, text.data() + 6);
  EXPECT_EQ(rest, text.data() + 12);
  // Both pointers still hold the last results here, so this shows that null text clears them.
  EXPECT_EQ(ParseCommand(nullptr, &target, &rest), kCmdNothing);
  EXPECT_EQ(target, nullptr);
  EXPECT_EQ(rest, nullptr);
}

TEST_F(CommandParser, ResetRebuildsFromTheCurrentSettings) {
  std::string storage;
  EXPECT_EQ(Parse("/join x", storage).code, kCmdJoin);
  LoadSettingsFromText("[text]\nMSG_COMMAND_JOIN = ENTER\n");
  EXPECT_EQ(Parse("/join x", storage).code, kCmdJoin);  // the table is kept until reset
  ResetCommandTable();
  EXPECT_EQ(Parse("/enter x", storage).code, kCmdJoin);
  EXPECT_EQ(Parse("/join x", storage).code, kCmdUnknown);
  EXPECT_EQ(Parse("/help", storage).code, kCmdUnknown);  // its setting is gone: empty word
}

TEST_F(CommandParser, ParsesFromManyThreadsWhileTheTableIsRebuilt) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 2000; ++i) {
        // Each pass needs fresh strings because parsing writes into them.
        std::string a = "/msg bob hi", b = "/kick  x";
        char *target, *rest;
        if (ParseCommand(a.data(), &target, &rest) != kCmdMsg || std::string(rest) != "hi") ++wrong;
        if (ParseCommand(b.data(), &target, &rest) != kCmdKick || std::string(rest) != " x")
          ++wrong;
      }
    });
  }
  // The settings stay the same, so every rebuilt table must give the same answers.
  for (int i = 0; i < 200; ++i) ResetCommandTable();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
