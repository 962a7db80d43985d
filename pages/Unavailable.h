// The answer of the account pages while the account database is unreachable
// (AccountsUnavailable, accounts/Accounts.h).
#pragma once

class CTextBuffer;

// Appends the whole "service unavailable" response: status 503 with Retry-After, then
// the site file "unavailable.html".
void AppendUnavailablePage(CTextBuffer& response);
