// PLACEHOLDER until the frameset and input form land.
#include "frontend/ClientConnection.h"

void CClientConnection::DoFrameSet(const UserRef&) {}
void CClientConnection::DoMainForm(const UserRef&, bool) {}
void CClientConnection::DoNoFrames(const UserRef&) {}
