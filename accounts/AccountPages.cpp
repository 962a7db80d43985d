// PLACEHOLDER until the registration and password pages land.
#include "frontend/ClientConnection.h"

void CClientConnection::DoNewAccount(const CFormFields&) {}
void CClientConnection::DoChangePassword(const CFormFields&) {}
void CClientConnection::DoChangePassword1(const CFormFields&) {}
void CClientConnection::DoChangePassword2(const CFormFields&) {}
