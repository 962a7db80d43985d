// DoSessionEnded: the frames of a chat window whose session is gone (logged out, timed
// out, ended by a newer logon, kicked, banned, or lost with a restart of the server)
// take the whole window to the page that says so instead of going blank.
#include <cstdio>

#include "chat/KickBan.h"
#include "frontend/IncludeFile.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/PageText.h"
#include "push/StreamScripts.h"

void DoSessionEnded(CPage& page, const char* sessionKey) {
  try {
    const SessionBar bar = BarredSession(sessionKey, page.request.clientAddress.c_str());
    const char* file = EndedSessionPage(bar);
    // The frames show little or nothing (the posts of the input form land in a frame
    // 0 px wide): the page goes to the top window, which shows it whole.
    if (bar == SessionBar::kNone) WriteHeader(page.Text(), pagetext::kNoCache);
    page.Text().Append(TopWindowScript(file).c_str());
    IncludeFile(file, page.Text());
  } catch (...) {
    std::fputs("catch in DoSessionEnded\n", stdout);
    std::fflush(stdout);
  }
}
