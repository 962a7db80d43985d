// The global objects of one start-up cycle. Each object is one row of kGlobals: its
// load step (rows run in load order) and its free step with the rank at which
// FreeGlobals runs it. Adding an object is adding one row.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountBackend.h"
#include "accounts/DatabaseAccounts.h"
#include "accounts/FileAccounts.h"
#include "accounts/LogonThrottle.h"
#include "chat/ChatGlobals.h"
#include "chat/Cycle.h"
#include "commands/CommandParser.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"
#include "frontend/FrontendSettings.h"
#include "host/ServerMain.h"
#include "push/PushList.h"

namespace {
void LoadSettingsFile() { LoadSettings("zentakchatn2.ini"); }

// The push list is made with the cycle; the server fills it with its connections.
void CreatePushList() {
  if (CCycle* cycle = CurrentCycle()) cycle->pushes = std::make_shared<CPushList>();
}
void DestroyPushList() {
  if (CCycle* cycle = CurrentCycle()) cycle->pushes.reset();
}

// The account store of the cycle, chosen once from [general] usefile.
void ChooseAccountBackend() {
  if (UseFileStore())
    SetAccountBackend(std::make_shared<CFileAccounts>());
  else
    SetAccountBackend(std::make_shared<CDatabaseAccounts>());
}
void DropAccountBackend() { SetAccountBackend(nullptr); }

// The guessing throttles: the logon's, and the password reset's answer checks.
void CreateLogonThrottle() {
  if (CCycle* cycle = CurrentCycle()) cycle->throttle = std::make_shared<CLogonThrottle>();
}
void DestroyLogonThrottle() {
  if (CCycle* cycle = CurrentCycle()) cycle->throttle.reset();
}
void CreateResetThrottle() {
  if (CCycle* cycle = CurrentCycle())
    cycle->resetThrottle = std::make_shared<CLogonThrottle>(8192, CLogonThrottle::Clock(),
                                                            CLogonThrottle::kResetRules);
}
void DestroyResetThrottle() {
  if (CCycle* cycle = CurrentCycle()) cycle->resetThrottle.reset();
}

// The settings the HTTP layer reads on every request, read once for the cycle.
void ReadFrontendSettings() {
  SetFrontendSettings(std::make_shared<const CFrontendSettings>(CFrontendSettings::FromTable()));
}
void DropFrontendSettings() { SetFrontendSettings(nullptr); }

struct GlobalObject {
  const char* name;
  void (*load)();
  int freeRank;  // FreeGlobals runs the free steps by rising rank
  void (*free)();
};

const GlobalObject kGlobals[] = {
    // Load order: the cycle, settings, frontend settings, account store, room registry,
    // manager list, configured rooms, chat name, message store, kick list, ban list, logon
    // list, logon throttle, reset throttle, registration quota, line limits,
    // managerlist.txt, face and colour lists, push list. Free order by rank: registry,
    // logon list, message store, manager list, kick list, ban list, logon throttle, reset
    // throttle, registration quota, line limits, push list, account store, frontend
    // settings, settings, the cycle.
    {"cycle", CreateCycle, 100, DestroyCycle},
    {"settings", LoadSettingsFile, 90, FreeSettings},
    {"cycle settings", ReadCycleSettings, 99, nullptr},
    {"frontend settings", ReadFrontendSettings, 86, DropFrontendSettings},
    {"account store", ChooseAccountBackend, 85, DropAccountBackend},
    {"command words", ResetCommandTable, 99, nullptr},
    {"room registry", CreateRoomRegistry, 10, DestroyRoomRegistry},
    {"manager list", CreateManagerList, 40, DestroyManagerList},
    {"configured rooms", LoadRooms, 99, nullptr},
    {"chat name", RememberChatName, 95, ForgetChatName},
    {"message store", CreateMessageList, 30, DestroyMessageList},
    {"kick list", CreateKickList, 50, DestroyKickList},
    {"ban list", CreateBanList, 60, DestroyBanList},
    {"logon list", CreateLogonList, 20, DestroyLogonList},
    {"logon throttle", CreateLogonThrottle, 65, DestroyLogonThrottle},
    {"reset throttle", CreateResetThrottle, 66, DestroyResetThrottle},
    {"registration quota", CreateRegistrationQuota, 67, DestroyRegistrationQuota},
    {"line limits", CreateLineLimits, 68, DestroyLineLimits},
    {"managerlist.txt", LoadManagerFile, 99, nullptr},
    {"face and colour lists", LoadLists, 99, nullptr},
    {"push list", CreatePushList, 70, DestroyPushList},
};
}  // namespace

void LoadGlobals() {
  try {
    for (const GlobalObject& g : kGlobals)
      if (g.load) g.load();
  } catch (const std::exception&) {
    CatchLine("ini");
  }
}

void FreeGlobals() {
  std::vector<const GlobalObject*> order;
  for (const GlobalObject& g : kGlobals) order.push_back(&g);
  std::stable_sort(order.begin(), order.end(), [](const GlobalObject* a, const GlobalObject* b) {
    return a->freeRank < b->freeRank;
  });
  for (const GlobalObject* g : order)
    if (g->free) g->free();
}
