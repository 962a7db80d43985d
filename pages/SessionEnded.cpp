// DoSessionEnded: the frames of a chat window whose session is gone (logged out, timed
// out, ended by a newer logon, or lost with a restart of the server) say so instead of
// going blank.
#include <cstdio>

#include "chat/KickBan.h"
#include "frontend/ClientConnection.h"
#include "frontend/IncludeFile.h"
#include "pages/PageText.h"

namespace {
// The message stream and the posts of the input form land in frames that show little or
// nothing: the window itself goes to the logon page after a moment to read the notice.
const char kMoveTopScript[] =
    "<script language=\"javascript\">setTimeout(function(){top.location.href='/';},3000);"
    "</script>\r\n";
}  // namespace

void CClientConnection::DoSessionEnded(const char* sessionKey, bool moveTop) {
  try {
    switch (BarredSession(sessionKey, GetClientAddress().c_str())) {
      case SessionBar::kBanned:
        IncludeFile("banned.html", text_);
        return;
      case SessionBar::kKicked:
        IncludeFile("kicked.html", text_);
        return;
      case SessionBar::kNone:
        break;
    }
    writeheader(pagetext::kNoCache);
    if (moveTop) text_.Append(kMoveTopScript);
    IncludeFile("relogon.html", text_);
  } catch (...) {
    std::fputs("catch in DoSessionEnded\n", stdout);
    std::fflush(stdout);
  }
}
