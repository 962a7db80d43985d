// The answer for a site file that is not there.
#pragma once

#include <string>

// The whole "404 Not Found" response: its status line and headers, then a short page in
// the site's style (the chat's name, its style sheet, a link to the logon page). It
// says nothing of the request, so no request text reaches it. Safe from any thread.
std::string NotFoundAnswer();
