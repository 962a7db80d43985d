// PLACEHOLDER until the logon page lands.
#include "frontend/ClientConnection.h"

void CClientConnection::DoLogon(const CFormFields&) {}
