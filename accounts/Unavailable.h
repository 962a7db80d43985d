// The answer of the account pages while the account database is unreachable.
#pragma once

class CTextBuffer;

// True when accounts live in the database ([general] usefile 0) and an outage is on.
bool AccountsUnavailable();

// Appends the whole "service unavailable" response: status 503 with Retry-After, then
// the site file "unavailable.html".
void AppendUnavailablePage(CTextBuffer& response);
