// The HTML fragments that the pages embed: room lists in three forms, the overview of
// rooms with their users, and the user lists of one room. Byte-exact; each walks its
// list under the list's lock (the registry's, then each room's user list inside it) and
// appends nothing when the lock wait gives up. Safe from any request thread.
#pragma once

#include <cstdint>

class CManagerList;
class CPasswordList;
class CRoomList;
class CTextBuffer;

// ---------------------------------------------------------------- the registry
// Form 0: a /join link for every room of kind (the user kind: every non-permanent room
// that is not of the system kind), with its count and a LOCKED mark. Kindless rooms that
// are not permanent are given the user kind first.
void AppendRoomLinks(CRoomList& registry, CTextBuffer& buffer, const char* sessionKey,
                     const char* kind);
// Form 0 of the system rooms, then of the user rooms (or "none yet").
void AppendSystemAndUserRooms(CRoomList& registry, CTextBuffer& buffer, const char* sessionKey);
// Form 3: permanent system rooms with a pop-up link and a select of their users, or user
// rooms as options; a guest (session "0000") gets names without links. Kindless rooms are
// given the user kind first.
void AppendRoomChoices(CRoomList& registry, CTextBuffer& buffer, const char* sessionKey,
                       const char* kind);
// Every room with people: a /join link with its count, then its users' tags.
void AppendRoomsWithPeople(CRoomList& registry, CTextBuffer& buffer, const char* sessionKey);

// ---------------------------------------------------------------- one user list
// "[name]" in red for every member whose room exists.
void AppendUserTags(CPasswordList& list, CTextBuffer& buffer);
// An <option> for every member whose room is named roomName.
void AppendUserOptions(CPasswordList& list, CTextBuffer& buffer, const char* roomName);
// The user-list frame's lines of the members in roomName: a manager, speaking, muted or
// busy mark before a link that picks the name; hidden members are left out.
void AppendUserList(CPasswordList& list, CTextBuffer& buffer, const char* roomName);
// A number that changes whenever AppendUserList's lines change (a member comes, goes,
// is renamed, hidden, muted, made manager or busy), mixed with the room's people count
// that the user-list frame shows above them.
uint64_t UserListFingerprint(CPasswordList& list, const char* roomName, int peopleCount);

// ---------------------------------------------------------------- the manager list
// "name(room)<br>" for every entry whose room is not empty and not "pRoomName".
void AppendManagerList(CManagerList& list, CTextBuffer& buffer);
