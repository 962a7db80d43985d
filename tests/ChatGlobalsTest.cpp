#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "chat/ChatGlobals.h"
#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "chat/ModerationLists.h"
#include "chat/PasswordList.h"
#include "chat/RoomList.h"
#include "commands/CommandParser.h"
#include "commands/CommandTable.h"
#include "foundation/Settings.h"
#include "host/ServerMain.h"
#include "support/TestServer.h"

// One start-up cycle in a working directory of its own: the rooms come before the
// manager file, so its pairs for configured rooms are kept, and the command words
// come from this cycle's settings.
TEST(ChatGlobals, LoadGlobalsMakesTheChatObjectsInOrderAndFreeGlobalsClearsThem) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  char tmpl[] = "/tmp/zentak-globals-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  WriteFile(dir + "/zentakchatn2.ini",
            "[general]\nnodeid = n1\nname = 聊天\n[path]\ncurrent = \"" + dir +
                "\"\n[rooms]\n1 = 大厅 hall.gif\n[text]\nMSG_COMMAND_JOIN = ENTER\n");
  WriteFile(dir + "/room4homepage.txt", "书房\n");
  WriteFile(dir + "/managerlist.txt", "ann:大厅\nbob:书房\ncarl:nosuch\n");
  ASSERT_EQ(chdir(dir.c_str()), 0);

  LoadGlobals();
  ASSERT_NE(RoomRegistry(), nullptr);
  ASSERT_NE(ManagerList(), nullptr);
  EXPECT_NE(MessageStore(), nullptr);
  EXPECT_NE(KickList(), nullptr);
  EXPECT_NE(BanList(), nullptr);
  ASSERT_NE(LogonList(), nullptr);
  EXPECT_EQ(RoomRegistry()->Count(), 2);
  EXPECT_EQ(RoomRegistry()->FindByName("大厅")->GetBackground(), "hall.gif");
  EXPECT_TRUE(ManagerList()->IsManager("ann", "大厅"));
  EXPECT_TRUE(ManagerList()->IsManager("bob", "书房"));
  EXPECT_EQ(ManagerList()->Count(), 2);
  EXPECT_STREQ(ChatName(), "聊天");
  std::string command = "/enter 大厅";
  CParsedInput input = ParseCommand(command.data());
  ASSERT_EQ(input.kind, InputKind::kCommand);
  EXPECT_STREQ(input.command->word, "JOIN");

  // A user left in a room at the end of the cycle is destroyed with the registry.
  int existed = 0;
  RoomRef hall = RoomRegistry()->FindByName("大厅");
  RoomRegistry()->AddRoomAndCount(std::make_shared<CRoomSession>("大厅", "", 0), existed);
  hall->Users().Append(std::make_shared<CUserSession>("ann", "", hall->GetKey().c_str(), "red",
                                                      "大厅", "n1", "k", 0, ""));
  hall.reset();
  LogonList()->Append(
      std::make_shared<CUserSession>("bob", "", "0", "red", kNoRoomName, "n1", "k2", 0, ""));
  FreeGlobals();
  EXPECT_EQ(RoomRegistry(), nullptr);
  EXPECT_EQ(ManagerList(), nullptr);
  EXPECT_EQ(MessageStore(), nullptr);
  EXPECT_EQ(KickList(), nullptr);
  EXPECT_EQ(BanList(), nullptr);
  EXPECT_EQ(LogonList(), nullptr);

  ASSERT_EQ(chdir(cwd), 0);
  ResetCommandTable();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
