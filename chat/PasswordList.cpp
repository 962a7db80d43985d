#include "chat/PasswordList.h"

#include <cstdio>
#include <cstring>

#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "chat/NameRules.h"
#include "chat/RandomKey.h"
#include "chat/Retire.h"
#include "chat/RoomList.h"
#include "chat/SessionCount.h"
#include "foundation/TextBuffer.h"

namespace {
int SessionTimeoutSetting() { return CycleSettings().sessionTimeout; }

// "n2p%d" with a number no other live list carries.
std::string NewLockName() {
  static std::atomic<int> next{1};
  char name[32];
  std::snprintf(name, sizeof name, "n2p%d", next.fetch_add(1));
  return name;
}

bool Present(const char* text) { return text != nullptr && *text != '\0'; }
}  // namespace

CPasswordList::CPasswordList()
    : timeout_(SessionTimeoutSetting()),
      lastSweep_(time(nullptr)),
      lock_(LockFamily::kUserList, NewLockName(), kObjectLockBaseMs, 10) {}

// Nobody else can reach the list any more; users still in it go to the retire step.
CPasswordList::~CPasswordList() {
  std::list<UserRef> left;
  left.swap(users_);
  byKey_.clear();
  for (const UserRef& u : left) SessionCount().Unlinked(*u);
  Retire(std::move(left));
}

std::list<UserRef> CPasswordList::ExtractIf(const std::function<bool(const CUserSession&)>& test) {
  std::list<UserRef> out;
  for (auto it = users_.begin(); it != users_.end();) {
    // The successor is taken first, because splice carries the node, and the iterator with it,
    // into the other list.
    auto next = std::next(it);
    if (test(**it)) out.splice(out.end(), users_, it);
    it = next;
  }
  if (!out.empty()) version_.fetch_add(1, std::memory_order_release);
  for (const UserRef& gone : out) {
    SessionCount().Unlinked(*gone);
    // The index entry is looked up by the key the user has now, so a key must not change while its
    // user is linked.
    auto range = byKey_.equal_range(gone->GetKey());
    // Several users can share a key, so the entry is matched by the user itself. The loop ends at
    // once because erase invalidates the iterator.
    for (auto i = range.first; i != range.second; ++i)
      if (i->second == gone) {
        byKey_.erase(i);
        break;
      }
  }
  return out;
}

void CPasswordList::Link(UserRef user) {
  SessionCount().Linked(*user);
  // The index takes its copy before the next line moves the reference away; in the other order
  // there would be no user left to index.
  byKey_.emplace(user->GetKey(), user);
  users_.push_back(std::move(user));
  version_.fetch_add(1, std::memory_order_release);
}

UserRef CPasswordList::FirstWithKey(const char* key, const char* node) const {
  auto range = byKey_.equal_range(key);
  UserRef found;
  size_t matches = 0;
  for (auto i = range.first; i != range.second; ++i)
    if (node == nullptr || i->second->NodeId() == node) {
      found = i->second;
      ++matches;
    }
  // A single match, or none, is answered from the index alone without walking the list.
  if (matches <= 1) return found;
  // Several members share the key: the first in list order wins.
  return FirstIf([&](const CUserSession& u) {
    return u.KeyIs(key) && (node == nullptr || u.NodeId() == node);
  });
}

UserRef CPasswordList::FirstIf(const std::function<bool(const CUserSession&)>& test) const {
  for (const UserRef& u : users_)
    if (test(*u)) return u;
  return nullptr;
}

std::string CPasswordList::AddWithUniqueKey(UserRef item, int& existed) {
  existed = 0;
  if (!item) return "";
  std::string name = item->GetName();
  CListLockGuard guard(lock_);
  if (!guard) {
    Retire(item);  // dropped: it goes as a removed user
    return "";
  }
  // The name search and the linking share one hold of the lock, so two threads cannot both add the
  // same name. An empty name never matches, so such items do not count as repeats.
  UserRef same = FirstIf([&](const CUserSession& u) { return u.NameIs(name.c_str()); });
  if (same) {
    existed = 1;
    Retire(item);  // the offer is dropped as a removed user
    return same->GetKey();
  }
  // The test runs inside this call, under the lock (the analysis does not follow it
  // into the lambda).
  const auto* keys = &byKey_;
  int number = FreeKeyNumber([keys](int n) { return keys->count(std::to_string(n)) != 0; });
  if (number == 0) return "";  // every key is taken: the item is not linked
  std::string key = std::to_string(number);
  // The key must be set before Link, which files the user under the key it has at that moment.
  item->SetKey(key.c_str());
  Link(std::move(item));
  return key;
}

int CPasswordList::Append(UserRef user) {
  if (!user) return 0;
  CListLockGuard guard(lock_);
  if (!guard) {
    Retire(user);  // dropped: it goes as a removed user
    return 0;
  }
  // Neither name nor key is checked here, so this is a way for members with equal keys to arise.
  // The return value is 0 in every case and tells the caller nothing.
  Link(std::move(user));
  return 0;
}

std::string CPasswordList::KeyForName(const char* name) {
  UserRef u = FindByName(name);
  return u ? u->GetKey() : std::string();
}

void CPasswordList::RemoveByKey(const char* key) {
  if (!Present(key)) return;
  CListLockGuard guard(lock_);
  if (!guard) return;
  // Takes out each member with this key, whatever its node; RemoveUser limits the same removal to
  // one node.
  Retire(ExtractIf([&](const CUserSession& u) { return u.KeyIs(key); }));
}

UserRef CPasswordList::FindByName(const char* name) {
  if (!Present(name)) return nullptr;
  // The count covers items in the whole process, not just this list, so a value above 0 only means
  // that the list has to be searched.
  if (CNamedItem::NamedEverybody() == 0 && std::strcmp(name, kEverybody) == 0) return nullptr;
  CListLockGuard guard(lock_);
  if (!guard) return nullptr;
  return FirstIf([&](const CUserSession& u) { return u.NameIs(name); });
}

UserRef CPasswordList::FindByKey(const char* key) {
  if (!Present(key)) return nullptr;
  CListLockGuard guard(lock_);
  if (!guard) return nullptr;
  return FirstWithKey(key, nullptr);
}

int CPasswordList::Count() {
  CListLockGuard guard(lock_);
  if (!guard) return 0;
  return static_cast<int>(users_.size());
}

int CPasswordList::CountIf(const std::function<bool(const CUserSession&)>& test) {
  CListLockGuard guard(lock_);
  if (!guard) return 0;
  int count = 0;
  for (const UserRef& u : users_)
    if (test(*u)) ++count;
  return count;
}

std::string CPasswordList::KeyForNameOnNode(const char* name, const char* node) {
  if (!Present(name) || !Present(node)) return "";
  // "All_NodeId" acts as a wildcard: the name alone decides, and the first match in list order
  // wins.
  bool anyNode = std::strcmp(node, "All_NodeId") == 0;
  CListLockGuard guard(lock_);
  if (!guard) return "";
  UserRef u = FirstIf(
      [&](const CUserSession& s) { return s.NameIs(name) && (anyNode || s.NodeId() == node); });
  return u ? u->GetKey() : std::string();
}

UserRef CPasswordList::FindUserByName(const char* name) { return FindByName(name); }

void CPasswordList::SearchUserByName(const char* name, CTextBuffer& buffer, bool withAddress) {
  if (!Present(name)) return;
  CListLockGuard guard(lock_);
  if (!guard) return;
  for (const UserRef& u : users_) {
    if (!u->NameIs(name) || u->InNoRoom()) continue;
    std::string entry = u->GetName();
    if (withAddress) entry += "(" + u->Address() + ")";
    entry += ":" + u->RoomName() + "&nbsp;";
    buffer.Append(entry.c_str());
  }
}

// The expired users are retired once the lock is released: their leave lines go out to
// the room.
void CPasswordList::RemoveExpired() {
  time_t now = time(nullptr);
  // Session lookups call this each time, so the test comes before the lock to keep them cheap.
  // After a sweep at 100, a call at 120 returns and one at 121 goes on.
  if (now <= lastSweep_.load() + 20) return;
  CListLockGuard guard(lock_);
  if (!guard) return;
  if (now <= lastSweep_.load() + 20) return;  // another thread swept meanwhile
  lastSweep_.store(now);
  std::string own = ServerNodeId();
  // Without its own id the server cannot tell its users from those of other nodes, so nobody is
  // expired.
  if (own.empty()) return;
  const time_t t = timeout_;
  Retire(ExtractIf([&](const CUserSession& u) {
    std::string node = u.NodeId();
    if (node.empty()) return false;
    time_t idle = u.LastActivity();
    // idle is the time of last activity, not a duration. With a timeout of 600, a user of this
    // node goes after more than 600 s without activity, and a user of another node after more than
    // 120000 s.
    return node == own ? idle < now - t : idle < now - 200 * t;
  }));
}

void CPasswordList::RemoveUser(const char* key, const char* node) {
  if (!Present(key) || !Present(node)) return;
  CListLockGuard guard(lock_);
  if (!guard) return;
  Retire(ExtractIf([&](const CUserSession& u) { return u.KeyIs(key) && u.NodeId() == node; }));
}

UserRef CPasswordList::FindUserSession(const char* key, const char* node) {
  UserRef u = PeekUserSession(key, node);
  if (u) u->Touch();
  return u;
}

UserRef CPasswordList::PeekUserSession(const char* key, const char* node) {
  if (!Present(key) || !Present(node)) return nullptr;
  // Sweeping first means that a session it removes is no longer found. Sweeps are more than 20 s
  // apart, so a session just past its timeout can still be returned.
  RemoveExpired();
  CListLockGuard guard(lock_);
  if (!guard) return nullptr;
  return FirstWithKey(key, node);
}

UserRef CPasswordList::TouchUserByName(const char* name) {
  UserRef u = FindByName(name);
  if (u) u->Touch();
  return u;
}

void CPasswordList::DeleteNodePeople(const char* node) {
  if (node == nullptr) return;
  CListLockGuard guard(lock_);
  if (!guard) return;
  std::list<UserRef> gone = ExtractIf([&](const CUserSession& u) { return u.NodeId() == node; });
  // The mode is set before the hand-over, since gone no longer holds the users after the move.
  for (const UserRef& u : gone) u->SetRemovalMode(1);
  Retire(std::move(gone));
}

void CPasswordList::DeleteOtherNode(const char* node) {
  if (node == nullptr) return;
  CListLockGuard guard(lock_);
  if (!guard) return;
  // Users with an empty node id differ from a named node too, so they are removed as well.
  std::list<UserRef> gone = ExtractIf([&](const CUserSession& u) { return u.NodeId() != node; });
  for (const UserRef& u : gone) u->SetRemovalMode(1);
  Retire(std::move(gone));
}

void CPasswordList::RemoveAll() {
  CListLockGuard guard(lock_);
  if (!guard) return;
  std::list<UserRef> gone;
  // Swapping empties the list in one step without ExtractIf, so the index, the version and the
  // session count are brought into line by hand below.
  gone.swap(users_);
  byKey_.clear();
  version_.fetch_add(1, std::memory_order_release);
  for (const UserRef& u : gone) SessionCount().Unlinked(*u);
  Retire(std::move(gone));
}

void CPasswordList::MembersOnNode(const char* node,
                                  std::vector<std::pair<std::string, UserRef>>& out) {
  if (!Present(node)) return;
  CListLockGuard guard(lock_);
  if (!guard) return;
  // Matches are appended, so out keeps what it already held.
  for (const UserRef& u : users_) {
    if (!u->OnNode(node)) continue;
    out.emplace_back(u->GetKey(), u);
  }
}

void CPasswordList::MembersWithKeys(const char* node, const std::vector<std::string>& keys,
                                    std::vector<std::pair<std::string, UserRef>>& out) {
  if (!Present(node)) return;
  CListLockGuard guard(lock_);
  if (!guard) return;
  // Goes through the index instead of the whole list. Results follow the order of keys; an unknown
  // key adds nothing, and a key given twice adds its members twice.
  for (const std::string& key : keys) {
    auto range = byKey_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second->OnNode(node)) out.emplace_back(key, it->second);
  }
}

bool CPasswordList::WalkMembers(const std::function<void(const std::list<UserRef>&)>& walk) {
  CListLockGuard guard(lock_);
  if (!guard) return false;
  walk(users_);
  return true;
}

void CPasswordList::AppendLsRecords(CTextBuffer& buffer, const char* roomName) {
  CListLockGuard guard(lock_);
  if (!guard) return;
  CRoomList* registry = RoomRegistry();
  for (const UserRef& u : users_) {
    if (roomName == nullptr || registry == nullptr) continue;
    RoomRef room = registry->FindByKey(u->RoomKey().c_str());
    if (!room || !room->NameIs(roomName)) continue;
    buffer.Append(NodeRecord("LS", {{"UN", u->GetName()},
                                    {"SS", u->GetKey()},
                                    {"ND", u->NodeId()},
                                    {"RM", u->RoomName()},
                                    {"MN", std::to_string(u->Number())},
                                    {"IP", u->Address()}})
                      .c_str());
  }
}

std::list<UserRef> CPasswordList::Snapshot() {
  CListLockGuard guard(lock_);
  if (!guard) return {};
  // The caller gets a copy to walk without the lock, so it may still name users who have since
  // been removed. An empty result can also mean that the lock was not obtained.
  return users_;
}
