// The load and free steps of the chat core's objects of a start-up cycle (rows of the
// start-up table). Each object lives in the current cycle (chat/Cycle.h).
#pragma once

// A new current cycle, empty. The cycle of a failed start-up is left alone: threads of
// that cycle may still reach it.
void CreateCycle();
// Frees what the cycle still holds, in the free order, and clears the pointer.
void DestroyCycle();
// [general] nodeid and usefile into the cycle, once the settings are loaded.
void ReadCycleSettings();

void CreateRoomRegistry();
void DestroyRoomRegistry();
void CreateManagerList();
void DestroyManagerList();
void LoadRooms();  // [rooms] and room4homepage.txt into the registry
void CreateMessageList();
void DestroyMessageList();
void CreateKickList();
void DestroyKickList();
void CreateBanList();
void DestroyBanList();
void CreateLogonList();
void DestroyLogonList();
void LoadManagerFile();  // managerlist.txt into the manager list
// [limits] registrations_per_hour accounts per client address (5 when missing, 0: no bound).
void CreateRegistrationQuota();
void DestroyRegistrationQuota();
void CreateLineLimits();  // [limits] lines to other users
void DestroyLineLimits();
