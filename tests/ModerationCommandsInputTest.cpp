// Hostile and odd input for every command word: each ends quietly or with its own
// reply to the speaker, never a crash and never a line to somebody else's key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/Cycle.h"
#include "chat/ModerationLists.h"
#include "chat/RoomList.h"
#include "frontend/FormFields.h"
#include "pages/PageHandlers.h"
#include "support/TestPage.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

namespace {

const char* const kWords[] = {
    "/help",      "/mlist",      "/ignore",        "/join",     "/create",   "/rm",
    "/message",   "/setmanager", "/removemanager", "/lockroom", "/find",     "/unlockroom",
    "/authorize", "/refuse",     "/list",          "/me",       "/msg",      "/color",
    "/users",     "/logon",      "/logoff",        "/evidence", "/kick",     "/ban",
    "/ip",        "/stats",      "/rename",        "/memo",     "/setstate", "/unig",
    "/estop",     "/unestop",    "/iglist",        "/whois"};

std::vector<std::string> Arguments() {
  return {"",         " ",     "  ", "大家",     "bob:n1", "bob smith",           "<b>x</b> y",
          "x'y\"z",   "a:b:c", ":",  "\x05\x06", "../x",   std::string(300, 'q'), "bob:n1 大厅",
          "大厅 大厅"};
}

// Every delivery meant for one key goes to the speaker, except the pages of /message.
void ExpectOnlyTheSpeakerAddressed(const std::vector<Delivery>& calls, const UserRef& speaker,
                                   const std::string& line) {
  bool paging = line.rfind("/message", 0) == 0;
  for (const Delivery& d : calls) {
    if (d.op == "speech" || d.op == "room") continue;
    if (paging && d.type == 14) continue;
    EXPECT_EQ(d.targetKey, speaker->GetKey()) << line << " via " << d.op;
  }
}

class CommandInputTest : public WorldTest {
 protected:
  CommandInputTest() : WorldTest(TestWorld::kRooms) {}
  void SetUp() override {
    ManagerList()->AddManager("mgr", "大厅");
    bob = Enter("bob", "大厅");
    mgr = Enter("mgr", "大厅");
    world.server.Clear();
  }
  UserRef bob, mgr;
};

TEST_F(CommandInputTest, EveryWordWithOddArgumentsFromAUserWithoutRights) {
  for (const char* word : kWords) {
    for (const std::string& arg : Arguments()) {
      UserRef alice = Enter("alice", "大厅");
      world.server.Clear();
      std::string line = std::string(word) + (arg.empty() ? "" : " " + arg);
      for (bool post : {true, false}) {
        RequestOutcome out = RunInput(alice, line, "", post);
        ExpectOnlyTheSpeakerAddressed(world.server.Calls(), alice, line);
        // Whoever the request ends with is the speaker's own record, or nobody.
        if (out.ctx.user) {
          EXPECT_EQ(out.ctx.user->GetKey(), alice->GetKey()) << line;
          alice = out.ctx.user;
        }
      }
      // Nobody else lost his place or his voice.
      EXPECT_TRUE(FindInRoom("大厅", bob->GetKey()) != nullptr) << line;
      EXPECT_TRUE(FindInRoom("大厅", mgr->GetKey()) != nullptr) << line;
      EXPECT_EQ(bob->MaySpeak(), 1) << line;
      EXPECT_EQ(RoomNamed("大厅")->IsLocked(), 0) << line;
      EXPECT_TRUE(ManagerList()->IsManager("mgr", "大厅")) << line;
      // Leave the room as found: alice goes, any room she made goes.
      for (RoomRef room : RoomRegistry()->Snapshot())
        room->Users().RemoveUser(alice->GetKey().c_str(), "n1");
    }
  }
}

TEST_F(CommandInputTest, ARoomThatVanishedUnderTheRequestBreaksNothing) {
  // The request found bob and his room; then the room was removed with its users.
  UserRef boss = Enter("boss", "lobby");
  ManagerList()->AddManager("boss", "大厅");
  for (const char* word : kWords) {
    for (const char* arg : {"", "bob", "mgr:n1 大厅", "大厅", "x", "lobby"}) {
      RoomRef gone = RoomNamed("大厅");
      if (!gone) {
        Enter("bob", "大厅");
        gone = RoomNamed("大厅");
      }
      UserRef stale = gone->Users().FindUserByName("bob");
      ASSERT_TRUE(stale != nullptr);
      RoomRegistry()->RemoveRoomByName("大厅");
      world.server.Clear();
      for (const UserRef& speaker : {stale, boss}) {
        TestPage connection(false, "/Blank");
        CFormFields fields;
        fields.Parse("/Blank", "RoomName=%B4%F3%CC%FC&towho=bob");
        CRequestContext ctx;
        ctx.page = &connection.page;
        ctx.fields = &fields;
        ctx.nodeId = "n1";
        ctx.colour = "#0000ff";
        ctx.session = speaker->GetKey();
        ctx.addressee = ctx.addresseeName = "bob";
        ctx.user = speaker;
        ctx.room = gone;
        std::string line = std::string(word) + " " + arg;
        RunLine(ctx, line);
        ExpectOnlyTheSpeakerAddressed(world.server.Calls(), speaker, line);
        world.server.Clear();
      }
    }
  }
}

}  // namespace
