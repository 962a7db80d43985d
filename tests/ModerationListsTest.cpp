#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "chat/ChatGlobals.h"
#include "chat/Cycle.h"
#include "chat/ModerationLists.h"
#include "chat/RoomList.h"
#include "foundation/NamedLock.h"
#include "foundation/TextBuffer.h"
#include "pages/Listings.h"
#include "support/TestServer.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

TEST(KickBanLists, AddFindAndEmptyTexts) {
  CLockGuard held(NamedLock(LockId::KickBan));  // callers of the lists hold it
  ASSERT_TRUE(held);
  CKickList kicks;
  kicks.Add("bob");
  kicks.Add("bob");  // duplicates are kept
  kicks.Add("");
  kicks.Add(nullptr);
  EXPECT_EQ(kicks.Count(), 2);
  EXPECT_TRUE(kicks.Find("bob"));
  EXPECT_FALSE(kicks.Find("Bob"));
  EXPECT_FALSE(kicks.Find(""));
  CBanList bans;
  bans.Add("");  // the ban list takes an empty address
  bans.Add("1.2.3.4");
  EXPECT_EQ(bans.Count(), 2);
  EXPECT_FALSE(bans.Find(""));
  EXPECT_TRUE(bans.Find("1.2.3.4"));
}

TEST(KickBanLists, SweepRunsAtMostEveryFiftySeconds) {
  CLockGuard held(NamedLock(LockId::KickBan));  // callers of the lists hold it
  ASSERT_TRUE(held);
  CKickList kicks;
  kicks.Add("old");
  kicks.AgeForTest(630);  // 630 s old, last sweep 630 s ago
  kicks.Add("new");
  kicks.Add("new");
  kicks.RemoveOlderThan(600);
  EXPECT_FALSE(kicks.Find("old"));
  EXPECT_EQ(kicks.Count(), 2);  // both kicks of one name stay
  kicks.Add("later");
  kicks.AgeForTest(700);  // the sweep seems 700 s ago too
  kicks.RemoveOlderThan(600);
  EXPECT_EQ(kicks.Count(), 0);

  CBanList bans;
  bans.Add("1.2.3.4");
  bans.AgeForTest(1300);
  bans.Add("5.6.7.8");
  bans.RemoveOlderThan(1200);
  EXPECT_FALSE(bans.Find("1.2.3.4"));
  EXPECT_TRUE(bans.Find("5.6.7.8"));
  bans.RemoveOlderThan(0);  // a sweep just ran: nothing happens
  EXPECT_TRUE(bans.Find("5.6.7.8"));
}

TEST(KickBanLists, EntryOutlivesItsPeriodUntilASweepMayRun) {
  CLockGuard held(NamedLock(LockId::KickBan));  // callers of the lists hold it
  ASSERT_TRUE(held);
  CKickList kicks;
  kicks.Add("bob");
  kicks.RemoveOlderThan(0);  // the list was made now: within the 50-second gap
  EXPECT_TRUE(kicks.Find("bob"));
}

class ManagerList : public WorldTest {};

TEST_F(ManagerList, PairsAreExactAndNewestFirst) {
  CManagerList& m = *::ManagerList();
  m.AddManager("ann", "大厅");
  m.AddManager("ann", "大厅");
  m.AddManager("ann", "茶馆");
  m.AddManager("bob", "大厅");
  m.AddManager(nullptr, "大厅");
  m.AddManager("carl", nullptr);
  EXPECT_EQ(m.Count(), 3);
  EXPECT_TRUE(m.IsManager("ann", "茶馆"));
  EXPECT_FALSE(m.IsManager("Ann", "茶馆"));
  EXPECT_FALSE(m.IsManager("ann", ""));
  EXPECT_EQ(m.FindRoomManager("大厅"), "bob");
  EXPECT_EQ(m.FindRoomManager("校园"), "");
  m.RemoveManager("bob", "大厅");
  EXPECT_EQ(m.FindRoomManager("大厅"), "ann");
  m.AddManager("dan", kNoRoomName);
  m.AddManager("eve", "");
  CTextBuffer page, file;
  AppendManagerList(m, page);
  m.ToText(file);
  EXPECT_STREQ(page.CStr(), "ann(茶馆)<br>ann(大厅)<br>");
  EXPECT_STREQ(file.CStr(), "dan:pRoomName\nann:茶馆\nann:大厅\n");
  m.RemoveRoomManagers("大厅");
  EXPECT_FALSE(m.IsManager("ann", "大厅"));
  EXPECT_TRUE(m.IsManager("ann", "茶馆"));
}

TEST_F(ManagerList, LoadKeepsPairsOfExistingRoomsOnly) {
  MakeRoom("大厅", nullptr, 1);
  MakeRoom("a:b", nullptr, 1);
  std::string longName(25, 'n');
  world.Write("managers.txt",
              "ann:大厅\n"
              "bob:nosuchroom\n"
              ":大厅\n"
              "carl:\n"
              "x\n"
              "dan:a:b\r\n" +
                  longName + ":大厅\n" + "noColon\n");
  ::ManagerList()->LoadFile("managers.txt");
  EXPECT_TRUE(::ManagerList()->IsManager("ann", "大厅"));
  EXPECT_TRUE(::ManagerList()->IsManager("dan", "a:b"));  // room keeps its ':'
  EXPECT_TRUE(::ManagerList()->IsManager(longName.substr(0, 20).c_str(), "大厅"));
  EXPECT_EQ(::ManagerList()->Count(), 3);
  ::ManagerList()->LoadFile("missing.txt");
  EXPECT_EQ(::ManagerList()->Count(), 3);
}

TEST_F(ManagerList, SaveReplacesTheFileWithTheListAndLeavesNoTempFile) {
  MakeRoom("大厅", nullptr, 1);
  MakeRoom("r:2", nullptr, 1);
  world.Write(kManagerListFile, "old:content\nthat is much longer than the new one\n");
  ::ManagerList()->AddManager("ann", "大厅");
  ::ManagerList()->AddManager("bob", "r:2");
  std::set<std::string> before = DirectoryEntries(world.Dir());
  ASSERT_TRUE(::ManagerList()->SaveFile(kManagerListFile));
  CTextBuffer text;
  ::ManagerList()->ToText(text);
  EXPECT_EQ(world.Read(kManagerListFile), text.CStr());
  std::set<std::string> after = DirectoryEntries(world.Dir());
  EXPECT_EQ(after, before);  // managerlist.txt was there already: no temp file is left

  // Round trip: a new list loaded from the file holds the same pairs.
  DestroyManagerList();
  CreateManagerList();
  LoadManagerFile();
  EXPECT_TRUE(::ManagerList()->IsManager("ann", "大厅"));
  EXPECT_TRUE(::ManagerList()->IsManager("bob", "r:2"));
  EXPECT_EQ(::ManagerList()->Count(), 2);

  // A file that cannot be written leaves the old one and reports failure.
  EXPECT_FALSE(::ManagerList()->SaveFile("no-such-dir/managerlist.txt"));
}

TEST_F(ManagerList, OverlappingSavesLeaveTheNewestListOnDisk) {
  // Two threads change the list and save at the same moment, round after round; after
  // each round the file holds the list as it now is, not an older snapshot.
  for (int round = 0; round < 40; ++round) {
    std::atomic<int> started{0};
    auto changeAndSave = [&](std::string name) {
      started.fetch_add(1);
      while (started.load() < 2) std::this_thread::yield();
      ::ManagerList()->AddManager(name.c_str(), "大厅");
      ::ManagerList()->SaveFile(kManagerListFile);
    };
    std::thread a(changeAndSave, "a" + std::to_string(round));
    std::thread b(changeAndSave, "b" + std::to_string(round));
    a.join();
    b.join();
    CTextBuffer text;
    ::ManagerList()->ToText(text);
    ASSERT_EQ(world.Read(kManagerListFile), text.CStr()) << "round " << round;
  }
}
