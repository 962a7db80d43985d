// The kick list, the ban list and the manager list.
#pragma once

#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Mutex.h"
#include "foundation/NamedLock.h"

class CTextBuffer;

// Texts with the time each was added, newest first. Callers hold "KickBan" (every
// member REQUIRES it).
class CTimedTextList {
 public:
  CTimedTextList();
  virtual ~CTimedTextList() = default;
  // Links (text, now) at the head; duplicates allowed. Nothing for an absent text
  // (the kick list also refuses an empty one).
  void Add(const char* text) REQUIRES(NamedLock(LockId::KickBan));
  // True when an entry equals text exactly; false for an empty text.
  bool Find(const char* text) const REQUIRES(NamedLock(LockId::KickBan));
  // At most every 50 s: removes entries added more than seconds ago.
  void RemoveOlderThan(int seconds) REQUIRES(NamedLock(LockId::KickBan));
  int Count() const REQUIRES(NamedLock(LockId::KickBan));
  // Every entry as (text, added time), newest first.
  std::vector<std::pair<std::string, time_t>> Entries() const REQUIRES(NamedLock(LockId::KickBan));
  // As Add with the given added time, unless an equal entry with that time is present
  // (the other nodes' entries arrive more than once).
  void AddAt(const char* text, time_t added) REQUIRES(NamedLock(LockId::KickBan));
  // For tests: the added time of every entry is moved back by seconds, and the last
  // sweep too, as if that time had passed.
  void AgeForTest(int seconds) REQUIRES(NamedLock(LockId::KickBan));

 protected:
  bool refuseEmpty_ = false;

 private:
  struct Entry {
    std::string text;
    time_t added;
  };
  std::list<Entry> entries_ GUARDED_BY(NamedLock(LockId::KickBan));
  time_t lastSweep_ GUARDED_BY(NamedLock(LockId::KickBan));
};

class CKickList : public CTimedTextList {
 public:
  CKickList() { refuseEmpty_ = true; }
};
class CBanList : public CTimedTextList {};

// Pairs of user name and room name; every operation holds "n2manager".
class CManagerList {
 public:
  CManagerList();
  virtual ~CManagerList() = default;
  bool IsManager(const char* name, const char* roomName);
  // Adds (name, room) at the head unless present. Nothing for an absent text or one
  // that holds a byte below 0x20.
  void AddManager(const char* name, const char* roomName);
  void RemoveManager(const char* name, const char* roomName);
  void RemoveRoomManagers(const char* roomName);
  // Name of the newest manager of the room, or "".
  std::string FindRoomManager(const char* roomName);
  // Runs walk on every entry (name, room), newest first, while the list's lock is held
  // (the listing of pages/Listings.h); false, and walk not run, when the lock wait gave
  // up.
  bool WalkEntries(const std::function<void(const std::string&, const std::string&)>& walk);
  // "name:room\n" for every entry with both texts non-empty (the file form).
  void ToText(CTextBuffer& buffer);
  int Count();
  // Every entry as (name, room), newest first.
  std::vector<std::pair<std::string, std::string>> Entries();

  // Reads the file (lines of at most 197 bytes; name before the first ':', at most 20
  // bytes; room after it, at most 169 bytes) and adds the pairs whose room exists in the
  // registry. A missing file adds nothing.
  void LoadFile(const char* path);
  // Replaces the file atomically with ToText. False when it cannot be written. Safe
  // from any thread: saves are serialised (saveMutex_, then "n2manager" for the
  // snapshot), so overlapping saves leave the newest list on disk.
  bool SaveFile(const char* path);

 private:
  struct Entry {
    std::string name;
    std::string room;
  };
  CNamedLock lock_;
  std::list<Entry> entries_ GUARDED_BY(lock_);
  // Held for a whole save; taken before lock_, never while holding it.
  CMutex saveMutex_ ACQUIRED_BEFORE(lock_);
};

// The manager list's file in the working directory.
extern const char kManagerListFile[];  // "managerlist.txt"
