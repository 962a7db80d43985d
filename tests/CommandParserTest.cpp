#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "commands/CommandParser.h"
#include "commands/CommandTable.h"
#include "foundation/Settings.h"
#include "support/TestWorld.h"

namespace {
// A parse as the table shows it: the kind, the row's word (none unless a command),
// target and rest.
struct Parsed {
  InputKind kind;
  const char* word;    // nullptr: no row
  const char* target;  // nullptr: none
  const char* rest;    // nullptr: none
};

Parsed Parse(const std::string& text, std::string& storage) {
  storage = text;
  CParsedInput input = ParseCommand(storage.data());
  return {input.kind, input.command ? input.command->word : nullptr, input.target, input.rest};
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

TEST_F(CommandParser, TableOfCases) {
  struct Case {
    const char* text;
    Parsed expected;
  } cases[] = {
      {"", {InputKind::kNothing, nullptr, nullptr, nullptr}},
      {"hello /join x", {InputKind::kSpeech, nullptr, nullptr, "hello /join x"}},
      {"/", {InputKind::kUnknown, nullptr, nullptr, nullptr}},
      {"/  \t", {InputKind::kUnknown, nullptr, nullptr, nullptr}},
      {"/nosuch x", {InputKind::kUnknown, nullptr, nullptr, nullptr}},
      {"/join lobby", {InputKind::kCommand, "JOIN", "lobby", nullptr}},
      {"/JoIn lobby 自建", {InputKind::kCommand, "JOIN", "lobby", "自建"}},
      {"/jo lobby", {InputKind::kCommand, "JOIN", "lobby", nullptr}},
      {"/create room kind more", {InputKind::kCommand, "CREATE", "room", "kind more"}},
      {"/join", {InputKind::kCommand, "JOIN", nullptr, nullptr}},
      {"/kick bob", {InputKind::kCommand, "KICK", nullptr, "bob"}},
      {"/kick  bob", {InputKind::kCommand, "KICK", nullptr, " bob"}},
      {"/kick bob\r\nsecond line", {InputKind::kCommand, "KICK", nullptr, "bob"}},
      {"/kick\n\r\nbob", {InputKind::kCommand, "KICK", nullptr, "bob"}},
      {"/kick\n", {InputKind::kCommand, "KICK", nullptr, nullptr}},
      {"/un", {InputKind::kAmbiguous, nullptr, nullptr, nullptr}},
      {"/whoi x", {InputKind::kCommand, "WHOIS", nullptr, "x"}},
      {"/me waves", {InputKind::kCommand, "ME", nullptr, "waves"}},
      {"/m", {InputKind::kAmbiguous, nullptr, nullptr, nullptr}},
      {"/msg bob hi there", {InputKind::kCommand, "MSG", "bob", "hi there"}},
      {"/rm", {InputKind::kCommand, "RM", nullptr, nullptr}},
      {"/r", {InputKind::kAmbiguous, nullptr, nullptr, nullptr}},
      {"/help", {InputKind::kCommand, "HELP", nullptr, nullptr}},
      {"/igno bob", {InputKind::kCommand, "IGNORE", "bob", nullptr}},
      {"/iglist", {InputKind::kCommand, "IGLIST", nullptr, nullptr}},
      {"/user", {InputKind::kCommand, "USERS", nullptr, nullptr}},
      {"/ip 1.2.3.4 x", {InputKind::kCommand, "IP", "1.2.3.4", "x"}},
      {"/setmanager bob 大厅", {InputKind::kCommand, "SETMANAGER", "bob", "大厅"}},
      {"/estop\tbob", {InputKind::kCommand, "ESTOP", nullptr, "bob"}},
      {"/abcdefghijklmnopqrs",
       {InputKind::kCommand, "EVIDENCE", nullptr, nullptr}},  // 19 of the 26
      {"/abcdefghijklmnopqrst", {InputKind::kUnknown, nullptr, nullptr, nullptr}},
      {"/bye",
       {InputKind::kUnknown, nullptr, nullptr, nullptr}},  // a lower-case keyword never matches
  };
  for (const Case& c : cases) {
    std::string storage;
    Parsed p = Parse(c.text, storage);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(p.kind, c.expected.kind);
    EXPECT_EQ(Show(p.word), Show(c.expected.word));
    EXPECT_EQ(Show(p.target), Show(c.expected.target));
    EXPECT_EQ(Show(p.rest), Show(c.expected.rest));
  }
}

TEST_F(CommandParser, CutsTheTextInPlace) {
  std::string text = "/join lobby kind";
  CParsedInput input = ParseCommand(text.data());
  ASSERT_EQ(input.kind, InputKind::kCommand);
  EXPECT_STREQ(input.command->word, "JOIN");
  EXPECT_STREQ(text.c_str(), "/JOIN");
  EXPECT_EQ(input.target, text.data() + 6);
  EXPECT_EQ(input.rest, text.data() + 12);
  input = ParseCommand(nullptr);
  EXPECT_EQ(input.kind, InputKind::kNothing);
  EXPECT_EQ(input.command, nullptr);
  EXPECT_EQ(input.target, nullptr);
  EXPECT_EQ(input.rest, nullptr);
}

// A row that an earlier row shadows (the same word) could never run.
TEST_F(CommandParser, EveryRowIsReachedByItsOwnWord) {
  for (const CCommand& row : CommandTable()) {
    const std::string key = row.settingKey ? row.settingKey : "";
    if (key == "MSG_COMMAND_EVIDENCE" || key == "MSG_COMMAND_LOGOFF")
      continue;  // this suite's own words for them
    const std::string word = TypedWord(row);
    std::string storage;
    SCOPED_TRACE(word);
    Parsed p = Parse("/" + word, storage);
    EXPECT_EQ(p.kind, InputKind::kCommand);
    EXPECT_EQ(Show(p.word), Show(row.word));
  }
}

TEST_F(CommandParser, ResetRebuildsFromTheCurrentSettings) {
  std::string storage;
  EXPECT_EQ(Show(Parse("/join x", storage).word), Show("JOIN"));
  LoadSettingsFromText("[text]\nMSG_COMMAND_JOIN = ENTER\n");
  EXPECT_EQ(Show(Parse("/join x", storage).word), Show("JOIN"));  // kept until reset
  ResetCommandTable();
  EXPECT_EQ(Show(Parse("/enter x", storage).word), Show("JOIN"));
  EXPECT_EQ(Parse("/join x", storage).kind, InputKind::kUnknown);
  EXPECT_EQ(Parse("/help", storage).kind, InputKind::kUnknown);  // no setting: empty word
}

TEST_F(CommandParser, ParsesFromManyThreadsWhileTheTableIsRebuilt) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong] {
      for (int i = 0; i < 2000; ++i) {
        std::string a = "/msg bob hi", b = "/kick  x";
        CParsedInput msg = ParseCommand(a.data());
        if (!msg.command || std::string(msg.command->word) != "MSG" ||
            std::string(msg.rest) != "hi")
          ++wrong;
        CParsedInput kick = ParseCommand(b.data());
        if (!kick.command || std::string(kick.command->word) != "KICK" ||
            std::string(kick.rest) != " x")
          ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) ResetCommandTable();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
