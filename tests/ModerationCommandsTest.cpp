// Moderation commands in-process: managers, approvals, kick, ban, mute, whois.
#include <gtest/gtest.h>

#include <string>

#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "chat/ModerationLists.h"
#include "chat/RoomList.h"
#include "foundation/Logs.h"
#include "foundation/NamedLock.h"
#include "support/TestServer.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

namespace {

// Commands are run as users of different standing, and their effect is checked in the captured
// deliveries, in the users and lists, and in what is stored: managerlist.txt or the message store.
// The fixture puts mgr and mgr2 on the manager list of 大厅, leaves boss to act as top manager
// without being listed, and gives bob and alice no rights. The captured calls are cleared after
// everyone has entered, and again between steps where a test counts them. Lists and stores guarded
// by a NamedLock are read here under that lock.
const char kManagerSet[] = "<font class=\"sysmessage\">设置管理员成功</font><br>";
const char kManagerRemoved[] = "<font class=\"sysmessage\">取消管理员成功</font><br>";
const char kKickRefused[] =
    "<font class=\"sysmessage\">系统信息: 你不是本聊天室的管理员或者踢人方法不对,"
    "命令与用户名之间应用英文空格。本房间的管理员不能被踢。</font><br>";
// Only one character differs from the kick text, 绊 for 踢; the last sentence speaks of 踢 in both.
const char kBanRefused[] =
    "<font class=\"sysmessage\">系统信息: 你不是本聊天室的管理员或者绊人方法不对,"
    "命令与用户名之间应用英文空格。本房间的管理员不能被踢。</font><br>";

// The record the message store holds for serial, or "".
std::string StoredRecord(int serial) {
  // The entry belongs to the store, so the lock is held until its text has been copied into the
  // result. A serial that is not found gives an empty string.
  CLockGuard guard(NamedLock(LockId::MsgList));
  const CMessageList::Entry* e = MessageStore()->FindBySerial(serial);
  return e ? e->text : "";
}

// The number of records the message store holds.
int StoredCount() {
  CLockGuard guard(NamedLock(LockId::MsgList));
  return MessageStore()->Count();
}

// One field of a stored record is its tag, \x06, the value and \x05; the expected records below
// are joined from these.
std::string Field(const char* tag, const std::string& value) {
  return std::string(tag) + "\x06" + value + "\x05";
}

class ModerationCommandsTest : public WorldTest {
 protected:
  ModerationCommandsTest() : WorldTest(TestWorld::kRooms) {}
  void SetUp() override {
    // Only these two names are listed, and only for this room. Bob gets an address of his own for
    // /whois, while alice keeps the default one that the ban test looks for.
    ManagerList()->AddManager("mgr", "大厅");
    ManagerList()->AddManager("mgr2", "大厅");
    mgr = Enter("mgr", "大厅");
    mgr2 = Enter("mgr2", "大厅");
    boss = Enter("boss", "大厅");
    bob = Enter("bob", "大厅", "10.9.9.9");
    alice = Enter("alice", "大厅");
    world.server.Clear();
  }
  std::string ManagerFile() { return world.Read("managerlist.txt"); }
  UserRef mgr, mgr2, boss, bob, alice;
};

TEST_F(ModerationCommandsTest, SetAndRemoveManagerAreForTheTopManagerAndSaveTheList) {
  // Emptying the list first lets the saved file be compared as a whole with bob's single line.
  ManagerList()->RemoveManager("mgr", "大厅");
  ManagerList()->RemoveManager("mgr2", "大厅");
  RunInput(alice, "/setmanager bob 大厅");
  EXPECT_TRUE(world.server.Calls().empty());
  // The refused command must not save the list either, and the removals above have not written it.
  EXPECT_FALSE(FileExists(world.Dir() + "/managerlist.txt"));

  RunInput(boss, "/setmanager bob 大厅");
  EXPECT_TRUE(IsOnlyReply(world.server.Calls(), boss, kManagerSet));
  EXPECT_TRUE(ManagerList()->IsManager("bob", "大厅"));
  EXPECT_EQ(ManagerFile(), "bob:大厅\n");

  // No room: the reply comes, nothing is added, the list is saved all the same.
  RemoveFile((world.Dir() + "/managerlist.txt").c_str());
  world.server.Clear();
  RunInput(boss, "/setmanager carol");
  EXPECT_TRUE(IsOnlyReply(world.server.Calls(), boss, kManagerSet));
  EXPECT_EQ(ManagerList()->Count(), 1);
  // The file was deleted just before, so finding it again proves that the list was saved.
  EXPECT_EQ(ManagerFile(), "bob:大厅\n");

  world.server.Clear();
  RunInput(boss, "/removemanager bob 大厅");
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The reply to the speaker comes before the line to the room, and the test relies on that order.
  EXPECT_TRUE(IsOnlyReply({calls[0]}, boss, kManagerRemoved));
  EXPECT_TRUE(IsRoomLine(calls[1], "大厅", 3, "#000077", "boss 取消 bob 在 大厅 的管理资格.", " "));
  EXPECT_FALSE(ManagerList()->IsManager("bob", "大厅"));
  // Existence is checked apart from the contents, because the expected contents are empty and the
  // save must still have happened.
  EXPECT_TRUE(FileExists(world.Dir() + "/managerlist.txt"));
  EXPECT_EQ(ManagerFile(), "");
}

TEST_F(ModerationCommandsTest, ManagerButtonsAddAndRemoveTheAddressee) {
  // Button 3 makes a manager and button 4 removes one. A user without rights and an empty
  // addressee both end without any reply.
  PressManagerButton(alice, "bob", 3);
  PressManagerButton(boss, "", 3);
  EXPECT_TRUE(world.server.Calls().empty());

  PressManagerButton(boss, "bob", 3);
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(IsOnlyReply({calls[0]}, boss, kManagerSet));
  EXPECT_EQ(calls[1].from, "boss 把(bob)设为大厅的管理员.");
  EXPECT_EQ(calls[1].type, 3);
  EXPECT_TRUE(ManagerList()->IsManager("bob", "大厅"));
  // The fixture's two managers are still listed, so the file is searched for bob's line and not
  // compared whole.
  EXPECT_NE(ManagerFile().find("bob:大厅\n"), std::string::npos);

  world.server.Clear();
  PressManagerButton(boss, "bob", 4);
  calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(IsOnlyReply({calls[0]}, boss, kManagerRemoved));
  // Unlike the line of /removemanager, this one has no blank after the room name.
  EXPECT_EQ(calls[1].from, "boss 取消 bob 在 大厅的管理资格.");
  EXPECT_FALSE(ManagerList()->IsManager("bob", "大厅"));
  EXPECT_EQ(ManagerFile().find("bob:"), std::string::npos);
}

TEST_F(ModerationCommandsTest, AuthorizeAndRefuseAnswerAWaitingUserWithALineAndARecord) {
  // The room is locked before carol enters, so she starts as a waiting user who may not speak.
  RoomNamed("大厅")->SetLocked(1);
  UserRef carol = Enter("carol", "大厅");
  ASSERT_EQ(carol->MaySpeak(), 0);
  world.server.Clear();

  // TakeSerial uses up a number itself: if it gives 41, the record made next has 42. Nothing else
  // may take a serial before the command runs.
  int serial = TakeSerial() + 1;  // the next record's serial
  RunInput(mgr, "/authorize carol:n1 大厅");
  EXPECT_EQ(carol->MaySpeak(), 1);
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "speech");
  EXPECT_EQ(calls[0].to, "大家");
  EXPECT_EQ(calls[0].room, "大厅");
  EXPECT_EQ(calls[0].from, "mgr");
  EXPECT_EQ(calls[0].colour, "#ff0000");
  EXPECT_EQ(calls[0].type, 3);
  EXPECT_EQ(calls[0].text, "说:允许 carol 进入本聊天室");
  // The record names carol by her key and the manager by name; the comparison covers the field
  // order and the closing line end too.
  EXPECT_EQ(StoredRecord(serial), Field("CT", "AUTH") + Field("SN", std::to_string(serial)) +
                                      Field("RM", "大厅") + Field("SS", carol->GetKey()) +
                                      Field("MA", "mgr") + Field("ND", "n1") + "\r\n");

  // She was just admitted, so she is put back to waiting before the refusal.
  carol->SetMaySpeak(0);
  world.server.Clear();
  serial = TakeSerial() + 1;
  RunInput(mgr, "/refuse carol");
  EXPECT_EQ(carol->MaySpeak(), 0);
  calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // A refusal goes out as type 21, where an approval is type 3.
  EXPECT_EQ(calls[0].type, 21);
  EXPECT_EQ(calls[0].text, "说:拒绝(carol)进入本聊天室");
  EXPECT_EQ(StoredRecord(serial), Field("CT", "REFU") + Field("SN", std::to_string(serial)) +
                                      Field("RM", "大厅") + Field("SS", carol->GetKey()) +
                                      Field("MA", "mgr") + Field("ND", "n1") + "\r\n");

  // A name that is not in the room still gets the line, but no record; markup is cut.
  int count = StoredCount();
  world.server.Clear();
  RunInput(mgr, "/authorize <b>nobody</b>");
  calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].text, "说:允许 (b)nobody(/b) 进入本聊天室");
  // With no user there is no key to put in a record, so the count stays as it was.
  EXPECT_EQ(StoredCount(), count);
}

TEST_F(ModerationCommandsTest, AuthorizeNeedsAManagerOfHisOwnLockedRoomAndATarget) {
  UserRef carol = Enter("carol", "大厅");
  // The room is still open when she enters, so her right to speak is taken by hand; otherwise the
  // last check could not show that the commands did nothing.
  carol->SetMaySpeak(0);
  world.server.Clear();
  // Each of these four lines fails on one condition alone: the lock, the speaker's rights twice,
  // and the missing target.
  RunInput(mgr, "/authorize carol");  // not locked
  RoomNamed("大厅")->SetLocked(1);
  RunInput(alice, "/authorize carol");  // not a manager
  RunInput(boss, "/refuse carol");      // the top manager has no right here
  RunInput(mgr, "/authorize");
  EXPECT_TRUE(world.server.Calls().empty());
  EXPECT_EQ(carol->MaySpeak(), 0);
}

TEST_F(ModerationCommandsTest, KickAndBanTakeTheUserOutAndBarHisNameOrAddress) {
  std::string key = bob->GetKey();
  RunInput(mgr, "/kick bob:n1");
  EXPECT_TRUE(FindInRoom("大厅", key) == nullptr);
  {
    // The braces release the lock before /ban runs; the name itself, without the :n1 of the
    // command, is what the list holds.
    CLockGuard guard(NamedLock(LockId::KickBan));
    EXPECT_TRUE(KickList()->Find("bob"));
  }
  EXPECT_EQ(CountHolding(world.server.Calls(), "因为言语不太文明被踢出"), 1);
  // The refusal texts contain 系统信息, so none of them may appear beside the announcement.
  EXPECT_EQ(CountHolding(world.server.Calls(), "系统信息"), 0);

  world.server.Clear();
  RunInput(mgr, "/ban alice");
  EXPECT_TRUE(FindInRoom("大厅", alice->GetKey()) == nullptr);
  CLockGuard guard(NamedLock(LockId::KickBan));
  // A kick is recorded by name, but a ban by address, here the default one alice entered with.
  EXPECT_TRUE(BanList()->Find("10.0.0.1"));
}

TEST_F(ModerationCommandsTest, KickAndBanRefusalsAreAnsweredButTheTopManagerIsLeftAlone) {
  // The rows point at the fixture's user references. A null reply means silence, which is expected
  // when the target is boss or is missing, while other refusals are answered.
  struct Case {
    const UserRef* who;
    const char* line;
    const char* reply;  // nullptr: nothing at all
  } cases[] = {
      {&alice, "/kick bob", kKickRefused},   // not a manager
      {&mgr, "/kick mgr2", kKickRefused},    // another manager of the room
      {&mgr, "/kick mgr", kKickRefused},     // himself
      {&mgr, "/kick nobody", kKickRefused},  // not in the room
      {&mgr, "/kick  bob", kKickRefused},    // two blanks: the name starts with one
      {&mgr, "/ban mgr", kBanRefused},       // a manager cannot ban himself
      {&alice, "/ban bob", kBanRefused},
      {&mgr, "/kick boss", nullptr},
      {&mgr, "/kick boss:n1", nullptr},
      {&mgr, "/ban boss:x", nullptr},
      {&mgr, "/kick", nullptr},
      {&mgr, "/ban", nullptr},
  };
  for (const Case& c : cases) {
    world.server.Clear();
    RunInput(*c.who, c.line);
    EXPECT_TRUE(IsOnlyReplyOrNothing(world.server.Calls(), *c.who, c.reply)) << c.line;
  }
  // No row may remove anybody, so everyone is looked up once after the whole table has run.
  for (const UserRef& u : {mgr, mgr2, boss, bob, alice})
    EXPECT_TRUE(FindInRoom("大厅", u->GetKey()) != nullptr) << u->GetName();
}

TEST_F(ModerationCommandsTest, EstopMutesWithANoticeAndUnestopReleases) {
  RunInput(mgr, "/estop bob");
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The sentence is split over two fields: the sender part ends with the opening bracket and the
  // text begins with the name.
  EXPECT_TRUE(IsRoomLine(calls[0], "大厅", 6, "#000000",
                         "<font class=\"sysmessage\">管理员mgr: 禁止(",
                         "bob)在本房间发言</font><br>"));
  EXPECT_EQ(bob->MaySpeak(), 0);
  world.server.Clear();
  RunInput(bob, "can I speak?");
  // A muted user's line is dropped without a notice to him.
  EXPECT_TRUE(world.server.Calls().empty());

  RunInput(boss, "/unestop bob");  // the top manager may, without being listed
  calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].from, "<font class=\"sysmessage\">管理员boss:允许 ");
  // Here the split falls before the bracket, one character earlier than in the /estop notice.
  EXPECT_EQ(calls[0].text, "(bob)在本房间发言</font><br>");
  EXPECT_EQ(bob->MaySpeak(), 1);
}

TEST_F(ModerationCommandsTest, EstopAndUnestopRefusalsDoNothing) {
  // Neither another manager nor the top manager can be muted, and 大家 is no target. /estop takes
  // the bare name only, so bob:n1 is refused although /kick accepts that form.
  struct Case {
    const UserRef* who;
    const char* line;
  } cases[] = {
      {&mgr, "/estop"},        {&mgr, "/estop 大家"},     {&mgr, "/estop nobody"},
      {&mgr, "/estop mgr2"},   {&mgr, "/estop boss"},     {&alice, "/estop bob"},
      {&mgr, "/estop bob:n1"}, {&alice, "/unestop bob"},  {&mgr, "/unestop"},
      {&mgr, "/unestop 大家"}, {&mgr, "/unestop nobody"},
  };
  // Bob starts muted so that an /unestop that worked would show in the last checks; an /estop that
  // worked would show by its notice.
  bob->SetMaySpeak(0);
  for (const Case& c : cases) {
    RunInput(*c.who, c.line);
    // The calls are not cleared between rows because none are expected, so one stray delivery
    // makes the later rows fail as well.
    EXPECT_TRUE(world.server.Calls().empty()) << c.line;
  }
  EXPECT_EQ(bob->MaySpeak(), 0);
  EXPECT_EQ(mgr2->MaySpeak(), 1);
  EXPECT_EQ(boss->MaySpeak(), 1);
}

TEST_F(ModerationCommandsTest, WhoisShowsTheTopManagerWhereAUserComesFrom) {
  // Being a listed manager is not enough for /whois, and an unknown or missing name gives no reply
  // even to boss.
  RunInput(mgr, "/whois bob");
  RunInput(boss, "/whois nobody");
  RunInput(boss, "/whois");
  EXPECT_TRUE(world.server.Calls().empty());
  RunInput(boss, "/whois bob");
  auto calls = world.server.Calls();
  ASSERT_EQ(calls.size(), 1u);
  // The stay is the present time less the time of entry, in whole seconds: entered at 1000 and
  // asked at 1003 gives 3秒.
  std::string seconds = std::to_string(time(nullptr) - bob->EnteredTime());
  EXPECT_TRUE(IsOnlyReply(calls, boss,
                          "<font class=\"sysmessage\">用户 (bob) 的信息 : 来自 10.9.9.9 "
                          "在本房间停留了" +
                              seconds + "秒</font><br>",
                          "  ", "#000077"));
}

}  // namespace
