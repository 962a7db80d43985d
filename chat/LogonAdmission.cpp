#include "chat/LogonAdmission.h"

#include <cstring>
#include <memory>

#include "chat/Counters.h"
#include "chat/Cycle.h"
#include "chat/ModerationLists.h"
#include "chat/NameRules.h"
#include "chat/PasswordList.h"
#include "chat/RoomList.h"
#include "chat/SessionCount.h"
#include "chat/SessionKey.h"
#include "foundation/NamedLock.h"
#include "foundation/Settings.h"

namespace {

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// True when a user on this node already holds key, in a room or in the logon list.
// REQUIRES: the lock "Logon" held, so the test and the insertion are one step.
bool SessionKeyInUse(const std::string& key, const char* node) {
  if (RoomRegistry() && RoomRegistry()->FindUserSession(key.c_str(), node)) return true;
  return LogonList() && LogonList()->FindUserSession(key.c_str(), node);
}

// True when a logon from address would pass the node's session bounds. Guests are the
// names holding "GUEST", as everywhere else. Both are running counts that every user
// list keeps (chat/SessionCount.h): no walk.
// REQUIRES: the lock "Logon" held, so the count and the insertion are one step.
bool PastSessionBounds(const std::string& address, bool guest) {
  auto setting = [](const char* key, int fallback) {
    return *GetSetting("general", key) ? GetSettingInt("general", key) : fallback;
  };
  const int most = setting("max_sessions", 20000);
  if (most > 0 && SessionCount().Total() >= most) return true;
  const int perAddress = setting("sessions_per_address", 0);
  return guest && perAddress > 0 && SessionCount().GuestsFrom(address) >= perAddress;
}

// True when name is in the kick list: a logon naming it is refused while it holds, so
// no guest may be given it.
bool KickedName(const std::string& name) {
  CLockGuard guard(NamedLock(LockId::KickBan));
  return guard && KickList() && KickList()->Find(name.c_str());
}

}  // namespace

CLogonAdmission AdmitLogon(const CLogonRequest& request) {
  CLogonAdmission out;
  const char* node = request.node != nullptr ? request.node : "";
  const char* password = request.password != nullptr ? request.password : "";
  const std::string& address = request.address;
  out.name = request.name;

  bool banned = false;
  bool kicked = false;
  {
    CLockGuard guard(NamedLock(LockId::KickBan));
    if (!guard) return out;
    // Expired kicks and bans go first, so the checks see only live entries.
    if (BanList()) BanList()->RemoveOlderThan(1200);
    if (KickList()) KickList()->RemoveOlderThan(600);
    banned = BanList() && BanList()->Find(address.c_str());
    if (!out.name.empty() && HasNoRefusedNameByte(out.name.c_str()))
      kicked = KickList() && KickList()->Find(out.name.c_str());
  }

  out.guest = (out.name.empty() || Empty(password)) && request.from != nullptr &&
              std::strcmp(request.from, "yes") == 0;
  if (out.guest) {
    // Guests are numbered from 1000, each node of a cluster in its own share of the
    // numbers: a number whose name is in a room already (a guest of another node) or
    // kicked (a number handed out again after a restart) is passed over, a bounded
    // number of times.
    for (int tries = 0; tries < 1000; ++tries) {
      long long number = TakeGuestNumber();
      if (number < 0) return out;
      out.name = "GUEST" + std::to_string(number);
      if (!RoomRegistry() ||
          RoomRegistry()->KeyForNameOnNode(out.name.c_str(), "All_NodeId").empty())
        if (!KickedName(out.name)) break;
    }
  }

  if (!IsAcceptableUserName(out.name.c_str())) {
    out.refusal = LogonRefusal::kBadName;
    return out;
  }
  if (banned) {
    out.refusal = LogonRefusal::kBanned;
    return out;
  }
  if (kicked) {
    out.refusal = LogonRefusal::kKicked;
    return out;
  }
  if (!LogonList() || !RoomRegistry()) return out;

  // Key, record and insertion are one step under "Logon": no two logons share a key.
  // A logon past the session bounds creates nothing.
  CLockGuard guard(NamedLock(LockId::Logon));
  if (!guard) return out;
  if (PastSessionBounds(address, out.guest)) {
    out.refusal = LogonRefusal::kFull;
    return out;
  }
  std::string key = MakeUniqueSessionKey(
      [node](const std::string& candidate) { return SessionKeyInUse(candidate, node); });
  if (key.empty()) return out;
  out.user = std::make_shared<CUserSession>(out.name.c_str(), password, "0", "red", kNoRoomName,
                                            node, key.c_str(), 0, address.c_str());
  LogonList()->Append(out.user);
  out.refusal = LogonRefusal::kNone;
  return out;
}
