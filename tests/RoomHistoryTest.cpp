// The room history: its bounds, what the room posting keeps in it, and the history
// block that a message stream begins with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat/RoomEvents.h"
#include "chat/RoomHistory.h"
#include "chat/RoomList.h"
#include "pages/PageHandlers.h"
#include "support/TestPage.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

namespace {
const std::string kScroll = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";
const std::string kHead = "<div class=\"history\"><div class=\"historyhead\">最近的聊天记录:</div>";

std::vector<std::string> Texts(const CRoomHistory& history) {
  std::vector<std::string> texts;
  for (const ::Line& line : history.Lines()) texts.push_back(line.text);
  return texts;
}

::Line Said(const std::string& text) {
  return ::Line::Speech("", kLinePublic, "", "bob", "", text, "");
}

std::string MessageStream(const UserRef& user) {
  TestPage c;
  DoMessage(c.page, user, true);
  return c.Text();
}

// The history block of a stream page: "" when there is none.
std::string HistoryOf(const std::string& page) {
  size_t at = page.find(kHead);
  return at == std::string::npos ? "" : page.substr(at);
}

// A public line to everybody (to: 大家 or nobody) as a bystander's stream shows it.
std::string Bystander(const std::string& from, const std::string& text,
                      const std::string& to = "大家") {
  return "<font class=\"message\" color=\"#000000\"><a href=javascript:parent.choose(\"" + from +
         "\"); target=form>" + from + "</A> 对 <a href=javascript:parent.choose(\"" + to +
         "\"); \" \" target=form>大家</A>" + text + "</font><br>" + kScroll;
}
}  // namespace

TEST(RoomHistory, KeepsTheNewestLinesWithinItsBounds) {
  CRoomHistory three(3);
  for (const char* t : {"1", "2", "3", "4", "5"}) three.Add(Said(t));
  EXPECT_EQ(Texts(three), (std::vector<std::string>{"3", "4", "5"}));

  CRoomHistory none(0);
  none.Add(Said("x"));
  EXPECT_TRUE(none.Lines().empty());

  CRoomHistory huge(100000);
  for (int i = 0; i < 250; ++i) huge.Add(Said(std::to_string(i)));
  ASSERT_EQ(huge.Lines().size(), CRoomHistory::kLineLimit);
  EXPECT_EQ(huge.Lines().front().text, "50");

  // Bytes: two lines of 30 KiB fit, a third pushes the oldest out; a line over the
  // whole bound is never kept.
  CRoomHistory bytes(10);
  const std::string big(30 * 1024, 'x');
  for (const char* t : {"a", "b", "c"}) bytes.Add(Said(t + big));
  ASSERT_EQ(bytes.Lines().size(), 2u);
  EXPECT_EQ(bytes.Lines().front().text[0], 'b');
  bytes.Add(Said(std::string(CRoomHistory::kByteLimit + 1, 'y')));
  EXPECT_EQ(bytes.Lines().size(), 2u);
}

// All rooms together keep at most kTotalByteLimit: past it a room gives up its own
// oldest lines, a room with none keeps nothing, and a history that goes frees its share.
TEST(RoomHistory, AllRoomsTogetherStayWithinTheTotalBound) {
  const size_t before = CRoomHistory::TotalBytes();
  const size_t kLine = 32 * 1024;  // "bob" and the text
  auto line = [&](char c) { return Said(std::string(kLine - 3, c)); };
  {
    std::vector<std::unique_ptr<CRoomHistory>> rooms;
    const size_t fit = (CRoomHistory::kTotalByteLimit - before) / kLine;
    for (size_t i = 0; i < fit; ++i) {
      rooms.push_back(std::make_unique<CRoomHistory>(10));
      rooms.back()->Add(line('a'));
    }
    ASSERT_EQ(rooms[0]->Lines().size(), 1u);
    rooms[0]->Add(line('b'));
    ASSERT_EQ(rooms[0]->Lines().size(), 1u);
    EXPECT_EQ(rooms[0]->Lines().front().text[0], 'b');
    EXPECT_EQ(rooms[1]->Lines().size(), 1u);
    EXPECT_LE(CRoomHistory::TotalBytes(), CRoomHistory::kTotalByteLimit);

    CRoomHistory late(10);
    late.Add(line('c'));
    EXPECT_TRUE(late.Lines().empty());
    EXPECT_EQ(CRoomHistory::TotalBytes(), before + fit * kLine);
  }
  EXPECT_EQ(CRoomHistory::TotalBytes(), before);
}

TEST(RoomHistory, TheStreamBeginsWithWhatEverybodyHeard) {
  TestWorld world(std::string(TestWorld::kRooms) + "history_lines = 4\n");
  UserRef carl = AddToRoom("大厅", "carl", "kcarl");
  AddSpeechToRoom("大家", "大厅", "bob", "#0000ff", "&nbsp;说: one", kLinePublic);
  AddSpeechToRoom("carl", "大厅", "bob", "#0000ff", "&nbsp;说: to carl", kLinePublic);
  AddSpeechToRoom("大家", "茶馆", "tea", "#0000ff", "&nbsp;说: elsewhere", kLinePublic);
  AddMessageBoxToRoom("大厅", "alice", "red", "离开了聊天室", kLineRoomEvent);
  AddSpeechToRoom("", "大厅", "bob", "#0000ff", "&nbsp;说: two", kLinePublic);
  AddMessageBoxToRoom("大厅", "<b>notice</b>", "#000077", " ", kLineNotice);

  const std::string notice = "<b>notice</b> " + kScroll;
  std::string page = MessageStream(carl);
  EXPECT_EQ(HistoryOf(page), kHead + Bystander("bob", "&nbsp;说: one") +
                                 Bystander("bob", "&nbsp;说: two", "") + notice + "</div>")
      << "a line addressed to somebody, a room event and the lines of another room are not kept";

  // His ignore list applies; a user who may not speak hears only notices (type 6 and 21).
  carl->Ignore("bob");
  EXPECT_EQ(HistoryOf(MessageStream(carl)), kHead + notice + "</div>");
  carl->SetMaySpeak(0);
  EXPECT_EQ(
      HistoryOf(MessageStream(carl)),
      kHead + notice + "</div>" +
          "<font class=\"sysmessage\">系统信息 : 您还没有获准在此聊天室聊天,请等待室主批准<br>"
          "没获批准前除了不能聊天各种命令均可用，也可以跳转到其它聊天室</font><br>")
      << "the history comes before his own notices";
}

// Entering, leaving and moving never take a place of a line said: a room where people
// came and went still shows its last lines.
TEST(RoomHistory, RoomEventsNeverPushOutLinesSaid) {
  TestWorld world(std::string(TestWorld::kRooms) + "history_lines = 2\n");
  AddSpeechToRoom("大家", "大厅", "bob", "#0000ff", "&nbsp;说: one", kLinePublic);
  AddSpeechToRoom("大家", "大厅", "bob", "#0000ff", "&nbsp;说: two", kLinePublic);
  for (int i = 0; i < 5; ++i) {
    AddMessageBoxToRoom("大厅", "alice", "red", "进入了聊天室", kLineRoomEvent);
    AddMessageBoxToRoom("大厅", "alice", "red", "离开了聊天室", kLineRoomEvent);
  }
  EXPECT_EQ(Texts(RoomNamed("大厅")->History()),
            (std::vector<std::string>{"&nbsp;说: one", "&nbsp;说: two"}));
}

TEST(RoomHistory, NoHistoryUnlessSet) {
  TestWorld world(TestWorld::kRooms);
  UserRef carl = AddToRoom("大厅", "carl", "kcarl");
  AddSpeechToRoom("大家", "大厅", "bob", "#0000ff", "&nbsp;说: one", kLinePublic);
  AddMessageBoxToRoom("大厅", "alice", "red", "离开了聊天室", kLineRoomEvent);
  EXPECT_TRUE(RoomNamed("大厅")->History().Lines().empty());
  std::string page = MessageStream(carl);
  EXPECT_EQ(page.find("history"), std::string::npos) << page;
}
