// Many threads through the chat core at once: logons, room changes, kicks, bans,
// expiry sweeps, maintenance, listings, room creation and removal, all against a
// server that delivers the way the real one does (registry lookup by name, then the
// room list's FindUserSession per connection). Run it under ThreadSanitizer and
// AddressSanitizer; it must finish without a report and without a lock timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "chat/Cycle.h"
#include "chat/KickBan.h"
#include "chat/ModerationLists.h"
#include "chat/PasswordList.h"
#include "chat/RoomEvents.h"
#include "chat/RoomList.h"
#include "foundation/TextBuffer.h"
#include "pages/Listings.h"
#include "push/LineRule.h"
#include "support/TestWorld.h"
#include "support/WorldSteps.h"

namespace {
constexpr int kThreads = 8;
constexpr int kIterations = 600;
// Few rooms for eight threads, so that they keep meeting in the same ones.
const char* const kRooms[] = {"r0", "r1", "r2", "r3", "r4"};

// One "push connection" per thread: the session key of that thread's current user.
std::atomic<int> g_currentKey[kThreads];

std::string KeyOf(int thread, int n) {
  return "s" + std::to_string(thread) + "_" + std::to_string(n);
}

class DeliveringServer : public CDelivery {
 public:
  void Deliver(const Line& line) override {
    for (int t = 0; t < kThreads; ++t) {
      std::string key = KeyOf(t, g_currentKey[t].load());
      RoomRef room = RoomRegistry() ? RoomRegistry()->FindByName(line.room.c_str()) : nullptr;
      if (!room) continue;
      UserRef u = room->Users().FindUserSession(key.c_str(), "n1");
      if (!u || u->RoomName() != line.room) continue;
      if (line.audience == Audience::kUser && key != line.targetKey) continue;
      if (!Hears(*u, line) || u->IsIgnored(line.from.c_str())) continue;
      ++delivered;
    }
  }
  std::atomic<long> delivered{0};
};

class ChatStress : public WorldTest {};
}  // namespace

TEST_F(ChatStress, ManyThreadsKeepTheRegistryConsistent) {
  DeliveringServer delivering;
  SetDeliveryPort(&delivering);
  for (const char* name : kRooms) {
    MakeRoom(name, nullptr, 0);
    ManagerList()->AddManager("mgr", name);
  }
  std::atomic<int> operations{0};
  std::atomic<int> kicks{0};

  auto worker = [&](int t) {
    std::mt19937 rng(1234 + t);
    auto pick = [&rng](int n) { return static_cast<int>(rng() % n); };
    const std::string me = "u" + std::to_string(t);
    int keyNumber = 0;
    g_currentKey[t] = keyNumber;
    for (int i = 0; i < kIterations; ++i) {
      std::string key = KeyOf(t, keyNumber);
      UserRef mine = RoomRegistry()->FindUserSession(key.c_str(), "n1");
      const char* room = kRooms[pick(5)];
      switch (pick(12)) {
        case 0:
        case 1: {  // a fresh logon, usually straight into a room
          key = KeyOf(t, ++keyNumber);
          g_currentKey[t] = keyNumber;
          auto logon = std::make_shared<CUserSession>(me.c_str(), "", "0", "red", kNoRoomName, "n1",
                                                      key.c_str(), t, "10.0.0.1");
          LogonList()->Append(logon);
          if (pick(4) != 0) {
            JoinRoomFromLogon(logon, "0", room, "n1", 1);
            UserRef entered = RoomRegistry()->FindUserSession(key.c_str(), "n1");
            if (entered) ApplyEntryRights(entered, RoomRegistry()->FindByName(room));
          }
          break;
        }
        case 2:
        case 3:
          if (mine) JoinRoom(mine, mine->RoomKey().c_str(), room, "", "n1", 1);
          break;
        case 4: {  // kick or ban somebody in the room (maintenance may have taken mgr's rights)
          RoomRef r = RoomRegistry()->FindByName(room);
          if (!r) break;
          std::list<UserRef> present = r->Users().Snapshot();
          if (present.empty()) break;
          std::string victim = (*std::next(present.begin(), pick(present.size())))->GetName();
          ManagerList()->AddManager("mgr", room);
          if (pick(3) == 0 ? Ban("mgr", victim.c_str(), room) : Kick("mgr", victim.c_str(), room))
            ++kicks;
          break;
        }
        case 5: {  // idle users expire on the next lookup after a sweep gap
          RoomRef r = RoomRegistry()->FindByName(room);
          if (!r) break;
          for (const UserRef& u : r->Users().Snapshot())
            if (pick(3) == 0) u->SetLastActivity(time(nullptr) - 700);
          r->Users().AgeSweepForTest(21);
          r->Users().FindUserSession(key.c_str(), "n1");
          LogonList()->AgeSweepForTest(21);
          LogonList()->FindUserSession(key.c_str(), "n1");
          break;
        }
        case 6: {  // maintenance
          RoomRef r = RoomRegistry()->FindByName(room);
          if (r) r->SetEmptySince(time(nullptr) - 1000);
          RoomRegistry()->AgeMaintenanceForTest(31);
          RoomRegistry()->RemoveOldRooms();
          break;
        }
        case 7: {  // listings
          CTextBuffer b;
          AppendRoomLinks(*RoomRegistry(), b, key.c_str(), pick(2) ? "自建" : "系统");
          AppendRoomChoices(*RoomRegistry(), b, pick(2) ? "0000" : key.c_str(),
                            pick(2) ? "自建" : "系统");
          AppendSystemAndUserRooms(*RoomRegistry(), b, key.c_str());
          AppendRoomsWithPeople(*RoomRegistry(), b, key.c_str());
          int total = 0;
          RoomRegistry()->AllCount(total);
          if (RoomRef r = RoomRegistry()->FindByName(room)) AppendUserList(r->Users(), b, room);
          RoomRegistry()->SearchUserByName(me.c_str(), b);
          break;
        }
        case 8:
          if (mine) {
            std::string name = "c" + std::to_string(t) + "_" + std::to_string(i % 7);
            CreateRoom(mine, name.c_str(), pick(6) == 0 ? "系统" : "", "n1");
          }
          break;
        case 9: {
          std::string name =
              pick(3) == 0 ? std::string(room)
                           : "c" + std::to_string(pick(kThreads)) + "_" + std::to_string(pick(7));
          RemoveRoom(name.c_str(), "n1", 1);
          break;
        }
        case 10:
          if (mine) DoOut(mine, "n1");
          break;
        case 11:
          if (mine) {
            mine->Ignore(("u" + std::to_string(pick(kThreads))).c_str());
            mine->SetPresence(pick(3));
            if (pick(10) == 0) ManagerList()->SaveFile(kManagerListFile);
          }
          break;
      }
      ++operations;
    }
  };

  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (std::thread& th : threads) th.join();
  const std::string console = testing::internal::GetCapturedStdout();
  // A lock wait that reaches its bound prints its line: that would be a deadlock.
  EXPECT_EQ(console.find("Lock wait timed out"), std::string::npos) << console;
  EXPECT_EQ(console.find("atch in"), std::string::npos) << console;

  EXPECT_EQ(operations.load(), kThreads * kIterations);
  EXPECT_GT(delivering.delivered.load(), 0);
  EXPECT_GT(kicks.load(), 0);

  // Every record sits in the room its fields name, and no session key is in two rooms.
  std::set<std::string> names;
  std::map<std::string, int> keyCount;
  for (const RoomRef& r : RoomRegistry()->Snapshot()) {
    EXPECT_TRUE(names.insert(r->GetName()).second) << "two rooms named " << r->GetName();
    EXPECT_GE(r->GetPeopleCount(), 0);
    for (const UserRef& u : r->Users().Snapshot()) {
      EXPECT_EQ(u->RoomName(), r->GetName());
      EXPECT_EQ(u->RoomKey(), r->GetKey());
      ++keyCount[u->GetKey()];
    }
  }
  for (const UserRef& u : LogonList()->Snapshot()) {
    EXPECT_TRUE(u->InNoRoom());
    ++keyCount[u->GetKey()];
  }
  for (const auto& [key, count] : keyCount) EXPECT_EQ(count, 1) << key;

  SetDeliveryPort(&world.server);
}
