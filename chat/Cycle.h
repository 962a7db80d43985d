// CCycle: the objects of one start-up cycle. The start-up loop (host/) makes them in the
// load order and frees them in the free order; every thread reaches them through the one
// current-cycle pointer, which is empty between cycles.
#pragma once

#include <memory>
#include <string>

#include "chat/CycleSettings.h"
#include "foundation/NamedLock.h"

class CBanList;
class CKickList;
class CLineLimits;
class CLogonThrottle;  // accounts/LogonThrottle.h; held for host, never looked in
class CManagerList;
class CMessageList;
class CPasswordList;
class CRegistrationQuota;
class CRoomList;
class CPushList;  // push/PushList.h; the chat core holds it for the server, never looks in

struct CCycle {
  CCycle();
  ~CCycle();  // frees what is left, in the free order
  CCycle(const CCycle&) = delete;
  CCycle& operator=(const CCycle&) = delete;

  // The settings that requests read, read once after the settings file is loaded.
  std::string nodeId;    // [general] nodeid
  bool useFile = false;  // [general] usefile is not 0: accounts in files, no database
  CCycleSettings settings;    // the typed settings (CycleSettings())
  bool settingsRead = false;  // settings holds what ReadCycleSettings read

  // Made in this order by the load steps; each is empty until its step has run.
  std::unique_ptr<CRoomList> rooms;        // the room registry with the configured rooms
  std::unique_ptr<CManagerList> managers;  // its own lock "n2manager"
  // What these three point to is touched only under their named lock: their members
  // REQUIRES it (chat/MessageList.h, chat/ModerationLists.h), and a use through the
  // pointer here is checked by PT_GUARDED_BY.
  std::unique_ptr<CMessageList> messages PT_GUARDED_BY(NamedLock(LockId::MsgList));
  std::unique_ptr<CKickList> kicks PT_GUARDED_BY(NamedLock(LockId::KickBan));
  std::unique_ptr<CBanList> bans PT_GUARDED_BY(NamedLock(LockId::KickBan));
  std::unique_ptr<CPasswordList> logons;  // the logon list: users in no room yet
  // Made by host (accounts/LogonThrottle.h); the chat core holds them, never looks in.
  std::shared_ptr<CLogonThrottle> throttle;           // failed logons by name and address
  std::shared_ptr<CLogonThrottle> resetThrottle;      // the agent's failed reset answers
  std::unique_ptr<CRegistrationQuota> registrations;  // accounts made per address and hour
  std::unique_ptr<CLineLimits> lineLimits;            // lines to others, by session and address
  std::shared_ptr<CPushList> pushes;                  // the push connections, filled by the server
};

// The current cycle, or nullptr between cycles. Set by the start-up loop while no other
// thread of the cycle runs.
CCycle* CurrentCycle();
void SetCurrentCycle(CCycle* cycle);

// The objects of the current cycle: nullptr between cycles and before their load step.
CRoomList* RoomRegistry();
CManagerList* ManagerList();
CMessageList* MessageStore();
CKickList* KickList();
CBanList* BanList();
CPasswordList* LogonList();
CLogonThrottle* LogonThrottle();
CLogonThrottle* ResetThrottle();
CRegistrationQuota* RegistrationQuota();
CLineLimits* LineLimits();
CPushList* Pushes();

// [general] nodeid as the current cycle read it ("" between cycles).
const char* ServerNodeId();
// [general] usefile as the current cycle read it (false between cycles).
bool UseFileStore();
