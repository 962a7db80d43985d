// CPasswordList: a user list with its own lock ("n2p%d") and idle expiry.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chat/UserSession.h"
#include "foundation/NamedLock.h"

class CTextBuffer;

// One room's users, or the global logon list. Every operation takes the list's lock
// (recursive) for its whole walk; callers may hold the registry lock first, never the
// reverse. Users are held by shared reference: a record returned by a lookup stays
// valid for the caller even if another thread removes it from the list.
class CPasswordList {
 public:
  CPasswordList();  // reads [network] session_timeout (0 or missing: 600)
  virtual ~CPasswordList();
  CPasswordList(const CPasswordList&) = delete;
  CPasswordList& operator=(const CPasswordList&) = delete;

  // When a user of that name exists: existed = 1, item dropped, the existing key
  // returned. Otherwise gives item a random key 1..32768 unique in the list, links it
  // at the tail and returns the key; "" (item not linked) when every key is taken.
  std::string AddWithUniqueKey(UserRef item, int& existed);
  // Links user at the tail. Returns 0.
  int Append(UserRef user);
  std::string KeyForName(const char* name);
  // Removes every user whose session key equals key (any node).
  void RemoveByKey(const char* key);
  UserRef FindByName(const char* name);
  UserRef FindByKey(const char* key);
  int Count();
  // The number of users for which test holds.
  int CountIf(const std::function<bool(const CUserSession&)>& test);

  // Session key of the first user named name on node ("All_NodeId": any node); "".
  std::string KeyForNameOnNode(const char* name, const char* node);
  UserRef FindUserByName(const char* name);
  // For every user named name who is in a room: "name:room&nbsp;", or
  // "name(address):room&nbsp;" withAddress.
  void SearchUserByName(const char* name, CTextBuffer& buffer, bool withAddress = false);
  // The expiry sweep: at most every 20 s; own-node users idle longer than the timeout,
  // other-node users idle longer than 200 x timeout are removed (and destroyed).
  void RemoveExpired();
  // Removes every user with that session key and node id.
  void RemoveUser(const char* key, const char* node);
  // RemoveExpired, then the user with key and node, with its last activity refreshed.
  UserRef FindUserSession(const char* key, const char* node);
  // As FindUserSession without refreshing the last activity.
  UserRef PeekUserSession(const char* key, const char* node);
  // Touches and returns the first user named name.
  UserRef TouchUserByName(const char* name);
  void DeleteNodePeople(const char* node);
  void DeleteOtherNode(const char* node);

  // Runs walk on the members in list order while the list's lock is held (the listings
  // of pages/Listings.h); false, and walk not run, when the lock wait gave up.
  bool WalkMembers(const std::function<void(const std::list<UserRef>&)>& walk);
  // An LS node record for every member whose room is named roomName.
  void AppendLsRecords(CTextBuffer& buffer, const char* roomName);

  // Removes and destroys every user (each by its destructor, so removal mode applies).
  void RemoveAll();

  // A copy of the current members, in list order (under the lock).
  std::list<UserRef> Snapshot();
  // Appends the members on node, in list order, with their session keys (under the
  // lock). Reuses out's storage, so a delivery to a large room allocates little.
  void MembersOnNode(const char* node, std::vector<std::pair<std::string, UserRef>>& out);
  // As MembersOnNode, but only the members whose session key is one of keys, in the
  // order of keys. Its cost follows the keys, not the room: a room of many users of whom
  // few have a stream open is walked by the streams' keys.
  void MembersWithKeys(const char* node, const std::vector<std::string>& keys,
                       std::vector<std::pair<std::string, UserRef>>& out);
  // Changes whenever a member is linked or unlinked: a copy of the members taken when it
  // read V is current while it still reads V.
  uint64_t Version() const { return version_.load(std::memory_order_acquire); }
  int SessionTimeout() const { return timeout_; }
  // For tests: moves the time of the last expiry sweep back by seconds.
  void AgeSweepForTest(int seconds) { lastSweep_.fetch_sub(seconds); }
  CNamedLock& Lock() { return lock_; }

 private:
  // Unlinks every user for which test holds and hands them back, so that their
  // destructors can run after the lock is released. REQUIRES: lock_ held.
  std::list<UserRef> ExtractIf(const std::function<bool(const CUserSession&)>& test)
      REQUIRES(lock_);
  // The first user for which test holds, or none. REQUIRES: lock_ held.
  UserRef FirstIf(const std::function<bool(const CUserSession&)>& test) const REQUIRES(lock_);
  // The first user with session key key (and node id node when given). REQUIRES: lock_.
  UserRef FirstWithKey(const char* key, const char* node) const REQUIRES(lock_);
  // Links user at the tail, indexes it by key and counts it in (chat/SessionCount.h);
  // every path that unlinks a user counts it out. REQUIRES: lock_ held.
  void Link(UserRef user) REQUIRES(lock_);

  // Constant after construction.
  const int timeout_;
  // Read before the lock is taken (the 20-second gap), written under lock_.
  std::atomic<time_t> lastSweep_;
  // Read without the lock, raised under lock_ after every change of users_.
  std::atomic<uint64_t> version_{0};

  CNamedLock lock_;
  // Guarded by lock_.
  std::list<UserRef> users_ GUARDED_BY(lock_);
  // The members by session key, so the lookup that every delivery makes for every
  // connection does not walk the whole room. A member's key does not change while it is
  // in a list.
  std::unordered_multimap<std::string, UserRef> byKey_ GUARDED_BY(lock_);
};
