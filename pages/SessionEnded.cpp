// DoSessionEnded: the frames of a chat window whose session is gone (logged out, timed
// out, ended by a newer logon, or lost with a restart of the server) say so instead of
// going blank.
#include <cstdio>

#include "chat/KickBan.h"
#include "frontend/IncludeFile.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/PageText.h"

namespace {
// The message stream and the posts of the input form land in frames that show little or
// nothing: the window itself goes to the logon page after a moment to read the notice.
const char kMoveTopScript[] =
    "<script language=\"javascript\">setTimeout(function(){top.location.href='/';},3000);"
    "</script>\r\n";
}  // namespace

void DoSessionEnded(CPage& page, const char* sessionKey, bool moveTop) {
  try {
    switch (BarredSession(sessionKey, page.request.clientAddress.c_str())) {
      case SessionBar::kBanned:
        IncludeFile("banned.html", page.Text());
        return;
      case SessionBar::kKicked:
        IncludeFile("kicked.html", page.Text());
        return;
      case SessionBar::kNone:
        break;
    }
    WriteHeader(page.Text(), pagetext::kNoCache);
    if (moveTop) page.Text().Append(kMoveTopScript);
    IncludeFile("relogon.html", page.Text());
  } catch (...) {
    std::fputs("catch in DoSessionEnded\n", stdout);
    std::fflush(stdout);
  }
}
