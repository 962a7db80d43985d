// The running server's figures and account store health for the admin port.
#pragma once

#include "frontend/AdminServer.h"

// The source that reads the cycle's rooms, logon list and push list and the account
// store. Lives for the whole process.
const CAdminSource& AdminFigures();
