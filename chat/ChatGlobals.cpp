#include "chat/ChatGlobals.h"

#include "chat/LogonThrottle.h"
#include "chat/MessageList.h"
#include "chat/ModerationLists.h"
#include "chat/PasswordList.h"
#include "chat/RoomList.h"

// A create step replaces the reference and leaves an object of a failed cycle alone:
// threads of that cycle may still reach it.
//
// Each destroy step destroys its object first and then clears the reference: user
// destructors that run meanwhile still reach the message store and the registry (the
// registry unlinks its rooms before destroying them, so nobody finds a dying room).

void CreateRoomRegistry() { g_RoomList = new CRoomList(); }

void DestroyRoomRegistry() {
  delete g_RoomList;
  g_RoomList = nullptr;
}

void CreateManagerList() { g_ManagerList = new CManagerList(); }

void DestroyManagerList() {
  delete g_ManagerList;
  g_ManagerList = nullptr;
}

void LoadRooms() {
  if (g_RoomList != nullptr) g_RoomList->LoadConfiguredRooms();
}

void CreateMessageList() { g_MessageList = new CMessageList(); }

// Under "MsgList": user destructors on other paths post records into the store.
void DestroyMessageList() {
  CLockGuard guard(NamedLock(LockId::MsgList));
  delete g_MessageList;
  g_MessageList = nullptr;
}

void CreateKickList() { g_KickList = new CKickList(); }

void DestroyKickList() {
  delete g_KickList;
  g_KickList = nullptr;
}

void CreateBanList() { g_BanList = new CBanList(); }

void DestroyBanList() {
  delete g_BanList;
  g_BanList = nullptr;
}

void CreateLogonList() { g_LogonList = new CPasswordList(); }

void DestroyLogonList() {
  delete g_LogonList;
  g_LogonList = nullptr;
}

void LoadManagerFile() {
  if (g_ManagerList != nullptr) g_ManagerList->LoadFile(kManagerListFile);
}

void CreateLogonThrottle() { g_LogonThrottle = new CLogonThrottle(); }

void DestroyLogonThrottle() {
  delete g_LogonThrottle;
  g_LogonThrottle = nullptr;
}
