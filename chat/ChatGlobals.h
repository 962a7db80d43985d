// Making and destroying the chat core's global objects (rows of the start-up table).
#pragma once

void CreateRoomRegistry();  // g_RoomList
void DestroyRoomRegistry();
void CreateManagerList();  // g_ManagerList
void DestroyManagerList();
void LoadRooms();          // [rooms] and room4homepage.txt into g_RoomList
void CreateMessageList();  // g_MessageList
void DestroyMessageList();
void CreateKickList();  // g_KickList
void DestroyKickList();
void CreateBanList();  // g_BanList
void DestroyBanList();
void CreateLogonList();  // g_LogonList
void DestroyLogonList();
void LoadManagerFile();      // managerlist.txt into g_ManagerList
void CreateLogonThrottle();  // g_LogonThrottle
void DestroyLogonThrottle();
