// PLACEHOLDER until the room pages land.
#include "frontend/ClientConnection.h"

void CClientConnection::DoRoomList(const UserRef&, const char*, int) {}
void CClientConnection::action_newroom(const UserRef&, const char*, const char*) {}
void CClientConnection::ShowRoom(const char*, const char*) {}
void CClientConnection::ShowManager(const char*) {}
