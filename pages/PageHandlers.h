// The page handlers: each writes its page into page's response, catches its own
// failures ("catch in <name>\n") and runs on the request's worker thread. The route
// table (PageRoutes.h) calls them for their paths; the chat commands call some.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "accounts/AccountWork.h"
#include "chat/UserSession.h"

class CFormFields;
struct CPage;

// ---- Pages without a user

void DoLogon(CPage& page, const CFormFields& fields);
// Account work (a password check, a registration) runs on the account pool of queue
// while the connection waits; finish then appends the page for its outcome: passed,
// failed, unavailable while the account database does not answer (then the work is
// not even queued), or busy when the work could not be queued or was still queued when
// the wait ([accounts] check_wait) ended: then it never runs. Work that has started is
// awaited to its end, so busy never hides work that still happens. With throttle the
// work is a password check of that name and address: it is refused unchecked (paused)
// while they are paused, answered busy while their running checks could reach the
// pause, and its outcome is counted when it ends (CLogonThrottle).
enum CheckOutcome { kCheckPassed, kCheckFailed, kCheckBusy, kCheckUnavailable, kCheckPaused };
struct CThrottledCheck {
  std::string name;
  std::string address;
};
void DeferAccountWork(CPage& page, std::function<bool()> work,
                      std::function<void(CPage&, int outcome)> finish,
                      std::optional<CThrottledCheck> throttle = std::nullopt,
                      AccountQueue queue = AccountQueue::kChecks);
// DoLogon after the account check: the refusal (error.html, busy.html, paused.html,
// the unavailable page) or the first page.
void FinishLogon(CPage& page, const UserRef& created, const char* roomName, const char* rn,
                 bool guest, int outcome);
void DoNewAccount(CPage& page, const CFormFields& fields);
// The password change with the old password.
void DoChangePassword(CPage& page, const CFormFields& fields);
// The password reset: its first step asks the account's hint question, its second
// checks the answer and sets the new password (both answered by the account agent).
void DoResetQuestion(CPage& page, const CFormFields& fields);
void DoResetAnswer(CPage& page, const CFormFields& fields);
// A frame of the chat client asked with a session key that names no user: the site's
// "relogon.html" (kicked and banned users get "kicked.html" and "banned.html"), after a
// script that shows that page in the top window.
void DoSessionEnded(CPage& page, const char* sessionKey);
// The find result page for name; nothing for nullptr.
void DoFind(CPage& page, const char* name);

// ---- Pages for a logged-on user

void DoNoFrames(CPage& page, const UserRef& user);
void DoOnline(CPage& page, const UserRef& user);
void DoFrameSet(CPage& page, const UserRef& user);
void DoMainForm(CPage& page, const UserRef& user, bool frames);
// mode 1: member (user given); 0: visitor (user empty).
void DoRoomList(CPage& page, const UserRef& user, const char* rn, int mode);
void DoSpace(CPage& page, const UserRef& user);
void DoMessage(CPage& page, const UserRef& user, bool frames);
void DoSelfWord(CPage& page, const UserRef& user, bool frames);
// A new room named rn of kind tp for user, and the page that says so.
void DoNewRoom(CPage& page, const UserRef& user, const char* rn, const char* tp);

// ---- Listings pushed to a user's message stream (not to a response)

// The room list of kind (or every room for "全部") to the user of session.
void ShowRoom(const char* session, const char* kind);
// The manager list to the user of session.
void ShowManager(const char* session);
