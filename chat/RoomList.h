// CRoomList: the global room registry, with its lock "n2roomlist".
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <list>
#include <string>

#include "chat/RoomBounds.h"
#include "chat/RoomSession.h"
#include "foundation/Mutex.h"
#include "foundation/NamedLock.h"

class CTextBuffer;

// All rooms. Operations marked locked hold "n2roomlist" for their whole walk and take
// each room's user-list lock inside it. FindByName, FindByKey and KeyForName never wait
// for the registry lock (they take only a short internal lock that guards the links and
// under which no other lock is taken), so they are safe from inside user-list
// operations and user destructors. Rooms are held by shared reference, so a room
// returned by a lookup stays valid while the caller holds it.
class CRoomList {
 public:
  // keyNumbers: rooms get keys 1 to keyNumbers (at most 32768); tests use fewer.
  explicit CRoomList(int keyNumbers = 32768);
  virtual ~CRoomList();  // destroys every room, and with it every user
  CRoomList(const CRoomList&) = delete;
  CRoomList& operator=(const CRoomList&) = delete;

  // Locked. Adds room with a unique key (or finds the existing room of that name, then
  // existed = 1 and room is dropped) and counts one person into it. Returns the key, or
  // "" when the room could not be added (every key taken, or the lock wait gave up).
  std::string AddRoomAndCount(RoomRef room, int& existed);
  // Locked. As AddRoomAndCount without counting.
  std::string AddRoom(RoomRef room, int& existed);
  enum class HeldAdd { kAdded, kExists, kHolderFull, kAllFull, kFailed };
  // Locked. As AddRoom, but a room that IsHeld() is linked only while the held rooms are
  // fewer than bounds.held, and those held by its holder's name, or from its holder's
  // address, fewer than bounds.perHolder (0: no bound). Counting and linking
  // are one step, so rooms made at once cannot pass a bound together.
  HeldAdd AddHeldRoom(const RoomRef& room, const CRoomBounds& bounds);
  RoomRef FindByName(const char* name);
  RoomRef FindByKey(const char* key);
  std::string KeyForName(const char* name);
  int Count();

  // Locked; rooms with people count > 0 only.
  std::string KeyForNameOnNode(const char* name, const char* node);
  void SearchUserByName(const char* name, CTextBuffer& buffer, bool withAddress = false);
  UserRef FindUserSession(const char* sessionKey, const char* node);
  // As FindUserSession without refreshing the user's last activity.
  UserRef PeekUserSession(const char* sessionKey, const char* node);
  // Locked. RemovePerson on the room with that key; 1 when its count became 0.
  int RemovePersonByKey(const char* roomKey);
  // Locked. Unlinks and destroys the room of that name.
  void RemoveRoomByName(const char* name);

  // Locked. Runs walk on the rooms in registry order while "n2roomlist" is held (the
  // listings of pages/Listings.h); false, and walk not run, when the lock wait gave up.
  bool WalkRooms(const std::function<void(const std::list<RoomRef>&)>& walk);
  void AllCount(int& total);
  // The members of every room for which test holds.
  int CountUsers(const std::function<bool(const CUserSession&)>& test);

  // Maintenance: at most every 30 s, removes rooms that are not permanent, have no
  // people and have been empty for more than 900 s (and their manager entries).
  void RemoveOldRooms();
  // Start-up: [rooms] 1, 2, ... then room4homepage.txt in the working directory.
  void LoadConfiguredRooms();
  // The same with the room-home file at roomHomePath.
  void LoadConfiguredRooms(const char* roomHomePath);

  // For tests: moves the time of the last maintenance run back by seconds.
  void AgeMaintenanceForTest(int seconds);

  // A copy of the rooms in registry order.
  std::list<RoomRef> Snapshot();
  CNamedLock& Lock() { return lock_; }

 private:
  // The rooms in registry order; with peopleOnly, only those with people count > 0.
  // Taken under links_ alone; the caller walks the copy.
  std::list<RoomRef> Rooms(bool peopleOnly) const;
  // Links a room with a fresh key unique in the registry and returns the key; "" (and
  // the room is not linked) when all 32768 keys are taken. REQUIRES: lock_ held.
  std::string LinkWithUniqueKey(const RoomRef& room) REQUIRES(lock_);

  const int keyNumbers_;  // constant after construction
  CNamedLock lock_;
  // Guards rooms_. Taken last and briefly: under it only the rooms' own text mutexes
  // (leaf locks that take nothing inside) are taken, to compare names and keys.
  // rooms_ changes only under lock_ too, so a walk that holds lock_ sees a stable list.
  mutable CSharedMutex links_ ACQUIRED_AFTER(lock_);
  std::list<RoomRef> rooms_ GUARDED_BY(links_);
  // Read before lock_ is taken (the 30-second gap); changed by compare-and-swap.
  std::atomic<time_t> lastMaintenance_;
};
