// Speech in-process: what a posted line hands to the delivery and writes to the log.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "foundation/Logs.h"
#include "support/TestServer.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

namespace {

// Lines are posted with RunInput and a form built by Fields, and the Delivery records captured by
// the world's server are compared field by field. Log reads the room's chat log at the path for
// the present time, the same path that SetUp clears, so a whole-file comparison sees only what the
// test posted. Captured calls pile up until Clear, which is why tests with several posts clear
// between them.
std::string Log(const std::string& room) {
  return ReadFile(ChatLogPath(room.c_str(), time(nullptr)));
}

// The values are URL-encoded because they may hold characters that would split the form, such as
// the & in an action. The towhoway field is left out altogether for public speech.
std::string Fields(const std::string& towho, const std::string& verb,
                   const std::string& action = "", bool whisper = false) {
  return "towho=" + UrlEncode(towho) + "&addsays=" + UrlEncode(verb) +
         "&UserAction=" + UrlEncode(action) + "&addwordcolor=" + UrlEncode("#00ff00") +
         (whisper ? "&towhoway=private" : "");
}

class MessagePostingTest : public WorldTest {
 protected:
  MessagePostingTest() : WorldTest(TestWorld::kRooms) {}
  // Both users enter before the captured calls and the log are cleared, otherwise their arrival
  // would be counted as speech. Their different addresses let a log line show whose address was
  // written.
  void SetUp() override {
    bob = Enter("bob", "大厅", "10.1.1.1");
    alice = Enter("alice", "大厅", "10.2.2.2");
    world.server.Clear();
    RemoveFile(ChatLogPath("大厅", time(nullptr)).c_str());  // drops the entry lines
  }
  UserRef bob, alice;
};

TEST_F(MessagePostingTest, PublicLineIsCleanedLoggedAndHandedToTheRoom) {
  RunInput(bob, "<b>'x'\"%&", Fields("大家", "<说>", "&笑"));
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  const Delivery& d = calls[0];
  EXPECT_EQ(d.op, "speech");
  EXPECT_EQ(d.to, "大家");
  EXPECT_EQ(d.room, "大厅");
  EXPECT_EQ(d.from, "bob");
  EXPECT_EQ(d.colour, "#00ff00");
  EXPECT_EQ(d.type, 3);
  // Both quotes and the & become a dash and % becomes $, so <b>'x'"%& ends as (b)-x--$-. The
  // action &笑 gives -笑 and the verb <说> gives (说).
  EXPECT_EQ(d.text, "-笑&nbsp;(说): (b)-x--$-");
  // The log holds the same cleaned parts in the same order, without the blanks that the delivered
  // text has.
  EXPECT_EQ(Log("大厅"), "bob (10.1.1.1) 对 大家 -笑(说):(b)-x--$-\r\n");
}

TEST_F(MessagePostingTest, PublicLineToAPresentUserNamesHimAndAnEmptyVerbStaysEmpty) {
  RunInput(bob, "hi", Fields("alice", ""));
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "speech");
  EXPECT_EQ(calls[0].to, "alice");
  // With neither action nor verb, only the separators are left before the words.
  EXPECT_EQ(calls[0].text, "&nbsp;: hi");
  EXPECT_EQ(Log("大厅"), "bob (10.1.1.1) 对 alice :hi\r\n");
}

TEST_F(MessagePostingTest, WhisperGoesToTheAddresseeAndACopyToTheSpeaker) {
  RunInput(bob, "psst", Fields("alice", "", "", true));
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  std::string keys;
  for (const Delivery& d : calls) {
    EXPECT_EQ(d.op, "tagged");
    EXPECT_EQ(d.type, 4);
    EXPECT_EQ(d.fromNode, "n1");
    EXPECT_EQ(d.toNode, "n1");
    EXPECT_EQ(d.room, "大厅");
    EXPECT_EQ(d.from, "bob");
    EXPECT_EQ(d.to, "alice");
    EXPECT_EQ(d.colour, "#00ff00");
    EXPECT_EQ(d.text, "&nbsp;: psst");  // the verb is defaulted for the log only
    EXPECT_EQ(d.audience, Audience::kUser);
    // Keys are collected in call order, so the check below also proves that the addressee is
    // served before the speaker.
    keys += d.targetKey + ",";
  }
  EXPECT_EQ(keys, alice->GetKey() + "," + bob->GetKey() + ",");
  // The log marks the line as a whisper and fills the empty verb with 说.
  EXPECT_EQ(Log("大厅"), "bob (10.1.1.1) [悄悄]对 alice 说:psst\r\n");
}

TEST_F(MessagePostingTest, AbsentAddresseeGivesTheSpeakerAloneTheNotice) {
  const std::string notice = "<font class=\"message\">系统 : 交谈对象(carol)不在本房间</font><br>";
  // The same form is sent both ways; only the delivery type differs, 4 for public and 6 for a
  // whisper.
  struct Case {
    bool whisper;
    int type;
  } cases[] = {{false, 4}, {true, 6}};
  for (const Case& c : cases) {
    world.server.Clear();
    RunInput(bob, "hello", Fields("carol", "说", "", c.whisper));
    auto calls = world.server.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.whisper;
    EXPECT_EQ(calls[0].op, "tagged");
    EXPECT_EQ(calls[0].targetKey, bob->GetKey());
    EXPECT_EQ(calls[0].type, c.type);
    EXPECT_EQ(calls[0].colour, "#000077");
    EXPECT_EQ(calls[0].from, "bob");
    EXPECT_EQ(calls[0].to, "    ");
    EXPECT_EQ(calls[0].text, notice);
  }
}

TEST_F(MessagePostingTest, BusyAddresseeGivesTheBusyNoticeInPublicAndInWhisper) {
  // Presence 1 is enough to make alice refuse both kinds of speech.
  alice->SetPresence(1);
  for (bool whisper : {false, true}) {
    world.server.Clear();
    RunInput(bob, "hello", Fields("alice", "说", "", whisper));
    auto calls = world.server.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "private");
    EXPECT_EQ(calls[0].targetKey, bob->GetKey());
    EXPECT_EQ(calls[0].type, 6);
    EXPECT_EQ(calls[0].colour, "#FF0000");
    // The notice is carried in the sender field and the text is just two blanks, so the two must
    // not be swapped.
    EXPECT_EQ(calls[0].from, "<font class=\"sysmessage\">对象正忙，不能回话</font><br>");
    EXPECT_EQ(calls[0].text, "  ");
    EXPECT_EQ(calls[0].to, "bob");
  }
}

TEST_F(MessagePostingTest, WhisperToEverybodyIsPublicAndToOneselfIsOnlyLogged) {
  // The private flag has no effect when the addressee is 大家.
  RunInput(bob, "all", Fields("大家", "说", "", true));
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "speech");
  world.server.Clear();
  // A whisper to oneself makes no delivery, not even the speaker's copy, but it still leaves a log
  // entry.
  RunInput(bob, "me", Fields("bob", "说", "", true));
  EXPECT_TRUE(world.server.Calls().empty());
  EXPECT_NE(Log("大厅").find("bob (10.1.1.1) [悄悄]对 bob 说:me"), std::string::npos);
}

TEST_F(MessagePostingTest, SilentSpeakersSayNothingAndLogNothing) {
  // She is logged on but never enters a room.
  UserRef waiting = LogOn("dora");
  alice->SetMaySpeak(0);
  RunInput(alice, "muted line", Fields("大家", "说"));
  // In the logon list with a form that names a room: still no room to speak into.
  RunInput(waiting, "lost line", Fields("大家", "说") + "&RoomName=" + UrlEncode("大厅"));
  EXPECT_TRUE(world.server.Calls().empty());
  // SetUp removed the log, so an empty result means that neither attempt was written.
  EXPECT_EQ(Log("大厅"), "");
}

}  // namespace
