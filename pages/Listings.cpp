/*
 * Renders rooms, their members and the manager list as HTML fragments appended to a caller's
 * buffer, and hashes the member list so that a change in it can be noticed. Everything runs inside
 * a walk callback of the registry or list concerned, and a room walk may start a member walk for
 * the room at hand. Member walks go back to RoomRegistry() to check where a user is, so FindByKey
 * has to be callable during a room walk. ListMark and AppendUserList sort members by the same
 * tests and must change together.
 */
#include "pages/Listings.h"

#include <cstdio>
#include <exception>
#include <list>
#include <string>
#include <utility>

#include "chat/Cycle.h"
#include "chat/ModerationLists.h"
#include "chat/PasswordList.h"
#include "chat/RoomList.h"
#include "foundation/Console.h"
#include "foundation/TextBuffer.h"

namespace {
const char kLockedMark[] = "<font color=#ff0000>LOCKED</font>";

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

// Whether a user's room (looked up in the registry by his room key) exists, and
// whether it is named roomName. The members of one list carry the same room key, so a
// walk looks each key up once instead of walking the registry for every member.
class RoomOfUser {
 public:
  // Keeps the pointer, not a copy, so roomName must outlive the object. Without a name only Exists
  // is useful, since IsNamed then answers false for everyone.
  explicit RoomOfUser(const char* roomName = nullptr) : roomName_(roomName) {}
  bool Exists(const CUserSession& user) { return Lookup(user) != nullptr; }
  bool IsNamed(const CUserSession& user) {
    if (roomName_ == nullptr) return false;
    const RoomRef& room = Lookup(user);
    return room && room->NameIs(roomName_);
  }

 private:
  const RoomRef& Lookup(const CUserSession& user) {
    std::string key = user.RoomKey();
    // Only the last key is remembered: members keyed A, A, B, A cost three lookups. looked_ is
    // needed because key_ starts out empty, and a first user with an empty key would otherwise
    // pass for already looked up. A failed lookup is remembered as well, as a null room_.
    if (!looked_ || key != key_) {
      room_ = RoomRegistry() != nullptr ? RoomRegistry()->FindByKey(key.c_str()) : nullptr;
      key_ = std::move(key);
      looked_ = true;
    }
    return room_;
  }

  const char* roomName_;
  bool looked_ = false;
  std::string key_;
  RoomRef room_;
};

// The kind filter of the room lists. The caller has already given kindless rooms
// their default kind.
bool ShownInForm0(const CRoomSession& room, const std::string& kind) {
  std::string k = room.GetKind();
  // The user kind takes in temporary rooms of any kind but the system one, while the system kind
  // demands a permanent room. A permanent room of the user kind therefore matches neither, and nor
  // does a temporary one of the system kind.
  if (kind == kUserKind) return !room.IsPermanent() && k != kSystemKind;
  return k == kind && (kind != kSystemKind || room.IsPermanent());
}
}  // namespace

// ---------------------------------------------------------------------------------
// Registry listings

namespace {
// Form-0 lines of one kind, from the registry's rooms (walked under its lock).
void AppendForm0(const std::list<RoomRef>& rooms, CTextBuffer& buffer, const char* sessionKey,
                 const char* kind) {
  const std::string wanted = Text(kind);
  for (const RoomRef& r : rooms) {
    // The try sits inside the loop so that one failing room is logged and the rest still get
    // listed. As the line is appended only once complete, a failed room leaves no half-written
    // markup.
    try {
      // This changes the room itself, so the kind outlasts the listing. Permanent rooms without a
      // kind are left as they are.
      if (!r->IsPermanent() && r->GetKind().empty()) r->SetKind(kUserKind);
      std::string name = r->GetName();
      if (name.empty() || !ShownInForm0(*r, wanted)) continue;
      std::string line = "<A HREF=\"/Blank?session=" + Text(sessionKey) + "&message=/join%20" +
                         name + "\" TARGET=\"_top\">" + name + "[在线" +
                         std::to_string(r->GetPeopleCount()) + "人]";
      if (r->IsLocked()) line += kLockedMark;
      line += "</A><br>";
      buffer.Append(line.c_str());
    } catch (const std::exception&) {
      CatchLine("CRoomListToBuffer0");
    }
  }
}
}  // namespace

void AppendRoomLinks(CRoomList& registry, CTextBuffer& buffer, const char* sessionKey,
                     const char* kind) {
  registry.WalkRooms(
      [&](const std::list<RoomRef>& rooms) { AppendForm0(rooms, buffer, sessionKey, kind); });
}

void AppendSystemAndUserRooms(CRoomList& registry, CTextBuffer& buffer, const char* sessionKey) {
  registry.WalkRooms([&](const std::list<RoomRef>& rooms) {
    buffer.Append("<br>系统聊天室:");
    AppendForm0(rooms, buffer, sessionKey, kSystemKind);
    // Collected apart because the heading, which comes first, depends on whether any user room
    // gets listed.
    CTextBuffer userRooms;
    AppendForm0(rooms, userRooms, sessionKey, kUserKind);
    if (userRooms.Empty()) {
      buffer.Append("<br>自建聊天室(暂无)");
    } else {
      buffer.Append("<br>自建聊天室:");
      buffer.Append(userRooms.CStr());
    }
  });
}

void AppendRoomChoices(CRoomList& registry, CTextBuffer& buffer, const char* sessionKey,
                       const char* kind) {
  // Entries gather in their own buffer, so that a walk which matches nothing can give the "none
  // yet" text instead.
  registry.WalkRooms([&](const std::list<RoomRef>& rooms) {
    const std::string wanted = Text(kind);
    const std::string session = Text(sessionKey);
    // This session key marks a guest, who gets the same rooms but without join links or option
    // values.
    const bool guest = session == "0000";
    CTextBuffer entries;
    for (const RoomRef& r : rooms) {
      try {
        // Unlike AppendForm0, this gives permanent rooms the default kind too, and typeU does not
        // test permanence, so such a room is offered among the user rooms.
        if (r->GetKind().empty()) r->SetKind(kUserKind);
        std::string name = r->GetName();
        std::string k = r->GetKind();
        bool typeS = wanted == kSystemKind && r->IsPermanent() && k == kSystemKind;
        bool typeU = wanted == kUserKind && k == kUserKind;
        if (name.empty() || (!typeS && !typeU)) continue;
        const std::string locked = r->IsLocked() ? "<font color=#ff0000>(LOCKED)</font>" : "";
        const std::string count = std::to_string(r->GetPeopleCount());
        // Joins by room key, where the other room listings put the room's name in the link.
        const std::string join = "/Blank?session=" + session + "&message=/join%20" + r->GetKey();
        std::string entry;
        if (typeS) {
          if (guest) {
            entry = name + locked;
          } else {
            entry = "<a href=\"javascript:popwin('" + join + "','" + session + "')\">" + name +
                    "</a>" + locked;
          }
          entry += "      <select name=\"D1\" size=\"1\" ><option>　　　在线" + count +
                   "人　　　</option>";
          CTextBuffer options;
          // The options come from a member walk filtered by room name, while the count above is
          // the room's own figure, so the two need not agree.
          AppendUserOptions(r->Users(), options, name.c_str());
          entry += options.CStr();
          entry += "</select><br><br>";
        } else if (guest) {
          entry = "<option>" + name + locked + "      在线" + count + "人</option>";
        } else {
          entry = "<OPTION style='color: #0000ff' value=" + join + ">" + name + locked +
                  "         在线" + count + "人</OPTION>";
        }
        entries.Append(entry.c_str());
      } catch (const std::exception&) {
        CatchLine("CRoomListToBuffer3");
      }
    }
    if (entries.Empty()) {
      buffer.Append((wanted + "聊天室[暂无]").c_str());
    } else {
      buffer.Append(entries.CStr());
    }
  });
}

void AppendRoomsWithPeople(CRoomList& registry, CTextBuffer& buffer, const char* sessionKey) {
  registry.WalkRooms([&](const std::list<RoomRef>& rooms) {
    for (const RoomRef& r : rooms) {
      try {
        std::string name = r->GetName();
        // Rooms of every kind are listed here, provided they have a name and someone in them.
        if (name.empty() || r->GetPeopleCount() == 0) continue;
        std::string line = "<br>[<A HREF=\"/Blank?session=" + Text(sessionKey) +
                           "&message=/join%20" + name + "\" TARGET=\"_top\">" + name + "(" +
                           std::to_string(r->GetPeopleCount()) + ")";
        if (r->IsLocked()) line += kLockedMark;
        line += "</A>]";
        buffer.Append(line.c_str());
        // Runs after the link has been appended, so if the tags fail the room still shows.
        AppendUserTags(r->Users(), buffer);
      } catch (const std::exception&) {
        CatchLine("CRoomListUserToBuffer");
      }
    }
  });
}

// ---------------------------------------------------------------------------------
// User-list listings

void AppendUserTags(CPasswordList& list, CTextBuffer& buffer) {
  list.WalkMembers([&](const std::list<UserRef>& users) {
    RoomOfUser room;
    for (const UserRef& u : users) {
      // Leaves out members whose room key no longer finds a room in the registry.
      if (!room.Exists(*u)) continue;
      buffer.Append(("[<font color=#ff0000>" + u->GetName() + "</font>]").c_str());
    }
  });
}

void AppendUserOptions(CPasswordList& list, CTextBuffer& buffer, const char* roomName) {
  list.WalkMembers([&](const std::list<UserRef>& users) {
    RoomOfUser room(roomName);
    for (const UserRef& u : users) {
      if (!room.IsNamed(*u)) continue;
      buffer.Append(("<option>" + u->GetName() + "</option>").c_str());
    }
  });
}

namespace {
// The mark AppendUserList gives a member, 0 for one it leaves out.
int ListMark(const CUserSession& u) {
  const int presence = u.Presence();
  // Tested before presence, so a manager stays listed even with presence 2, which hides anyone
  // else. The remaining marks pair the right to speak with presence 1 or not: 2 and 3 may speak, 4
  // and 5 may not.
  if (u.IsManager()) return 1;
  if (presence == 2) return 0;
  if (u.MaySpeak()) return presence == 1 ? 2 : 3;
  return presence == 1 ? 4 : 5;
}

// FNV-1a over bytes, continuing from hash.
uint64_t Mix(uint64_t hash, const void* bytes, size_t length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  // Unsigned overflow wraps, which the hash relies on.
  for (size_t i = 0; i < length; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}
}  // namespace

// Covers what AppendUserList shows, in list order, plus peopleCount, which that list does not
// print. Reordered members thus give a different value, while a change in a hidden member alone
// does not. Equal values make an unchanged list very likely, not certain.
uint64_t UserListFingerprint(CPasswordList& list, const char* roomName, int peopleCount) {
  uint64_t hash = Mix(14695981039346656037ull, &peopleCount, sizeof peopleCount);
  list.WalkMembers([&](const std::list<UserRef>& users) {
    RoomOfUser room(roomName);
    for (const UserRef& u : users) {
      if (!room.IsNamed(*u)) continue;
      const int mark = ListMark(*u);
      if (mark == 0) continue;
      const std::string name = u->GetName();
      // The length first, so that no two lists of names run together alike.
      const size_t length = name.size();
      hash = Mix(hash, &length, sizeof length);
      hash = Mix(hash, name.data(), length);
      hash = Mix(hash, &mark, sizeof mark);
    }
  });
  return hash;
}

void AppendUserList(CPasswordList& list, CTextBuffer& buffer, const char* roomName) {
  list.WalkMembers([&](const std::list<UserRef>& users) {
    RoomOfUser room(roomName);
    for (const UserRef& u : users) {
      if (!room.IsNamed(*u)) continue;
      const std::string n = u->GetName();
      // The link calls choose() in the parent frameset, which puts the name in the addressee box.
      // The anchor is left open here and each branch below closes it, since members who may not
      // speak get a bracket after it.
      const std::string a = "<a href=\"javascript:parent.choose('" + n + "');\" target=form>" + n;
      const int presence = u->Presence();
      std::string line;
      if (u->IsManager()) {
        line = "<span class='flag2'>&</span>" + a + "</a><br>\r\n";
      } else if (presence == 2) {
        continue;
      } else if (u->MaySpeak()) {
        line = (presence == 1 ? "<span class='flag1'>x</span>" : "<span class='flag0'>(</span>") +
               a + "</a><br>\r\n";
      } else {
        line = (presence == 1 ? "<span class='flag0'>x</span>[" : "<span class='flag0'>(</span>[") +
               a + "</a>]<br>\r\n";
      }
      buffer.Append(line.c_str());
    }
  });
}

// ---------------------------------------------------------------------------------
// Manager list

void AppendManagerList(CManagerList& list, CTextBuffer& buffer) {
  list.WalkEntries([&](const std::string& name, const std::string& room) {
    try {
      // Managers without a room are passed over; the return ends this entry only, and the walk
      // goes on.
      if (room.empty() || room == kNoRoomName) return;
      buffer.Append((name + "(" + room + ")<br>").c_str());
    } catch (const std::exception&) {
      CatchLine("CManagerListToBuffer");
    }
  });
}
