#include "chat/Retire.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "chat/RoomEvents.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"

namespace {
// This thread's registry and user-list locks held through CListLockGuard, and the
// users waiting for them to be released.
thread_local int t_listLocks = 0;
thread_local std::vector<UserRef> t_waiting;
thread_local bool t_retiring = false;
std::atomic<RetiredHook> g_retiredHook{nullptr};

// Posts what the record's retirement takes: the leave line (in a room), then a serial
// and the ET node record; then counts the user out of his room (RemovePerson; its
// empty-since is set when the count reaches 0).
void RetireOne(CUserSession& user) {
  const CUserSession::CRetirement retirement = user.TakeRetirement();
  try {
    if (retirement.announce) {
      if (!user.InNoRoom()) LeaveRoomMessage(user);
      int serial = TakeSerial();
      if (serial >= 0) {
        PostRecord(serial, NodeRecord("ET", {{"SN", std::to_string(serial)},
                                             {"ND", user.NodeId()},
                                             {"UN", user.GetName()},
                                             {"RM", user.RoomName()},
                                             {"SS", user.GetKey()},
                                             {"MN", std::to_string(user.Number())}}));
      }
    }
    if (retirement.countOut && RoomRegistry() != nullptr) {
      RoomRef room = RoomRegistry()->FindByName(user.RoomName().c_str());
      if (room) room->RemovePerson();
    }
    RetiredHook hook = g_retiredHook.load();
    if (hook != nullptr && user.OnNode(ServerNodeId())) hook(user);
  } catch (...) {
    CatchLine("~CUserSession");
  }
}

// Runs the waiting retirements. A retirement may remove more users (a leave line's
// lookups sweep expired ones): they join the queue and this loop takes them too.
void RunWaiting() {
  if (t_retiring || t_listLocks > 0) return;
  t_retiring = true;
  while (!t_waiting.empty()) {
    std::vector<UserRef> batch;
    batch.swap(t_waiting);
    for (const UserRef& user : batch) RetireOne(*user);
  }
  t_retiring = false;
}
}  // namespace

void SetRetiredHook(RetiredHook hook) { g_retiredHook.store(hook); }

void Retire(std::list<UserRef> users) {
  for (UserRef& user : users)
    if (user) t_waiting.push_back(std::move(user));
  RunWaiting();
}

void Retire(const UserRef& user) {
  if (user) t_waiting.push_back(user);
  RunWaiting();
}

// The analysis cannot follow a lock whose release depends on held_.
CListLockGuard::CListLockGuard(CNamedLock& lock) NO_THREAD_SAFETY_ANALYSIS : lock_(lock),
                                                                             held_(lock.Acquire()) {
  if (held_) ++t_listLocks;
}

CListLockGuard::~CListLockGuard() NO_THREAD_SAFETY_ANALYSIS {
  if (!held_) return;
  lock_.Release();
  --t_listLocks;
  RunWaiting();
}
