// The account pages: registration, password change, and the two steps of a password
// reset through the account agent (node records "CP1" and "CP2" in the message store).
//
// Accounts live in the account database, or in the file store when [general] usefile
// is not zero. Nothing here waits on its worker thread: account calls run on the
// account pool, the agent answers records elsewhere, and the connection waits for
// either as a state of its own.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "accounts/AccountWork.h"
#include "accounts/Accounts.h"
#include "accounts/LogonThrottle.h"
#include "accounts/ManagerAccount.h"
#include "accounts/ResetLockout.h"
#include "chat/Cycle.h"
#include "chat/MessageList.h"
#include "chat/NameRules.h"
#include "chat/RegistrationQuota.h"
#include "foundation/Console.h"
#include "foundation/Settings.h"
#include "foundation/TextCopy.h"
#include "foundation/Wakeup.h"
#include "frontend/IncludeFile.h"
#include "frontend/PendingReply.h"
#include "pages/Page.h"
#include "pages/PageFramework.h"
#include "pages/PageHandlers.h"
#include "pages/PageText.h"
#include "pages/Unavailable.h"

namespace {

constexpr size_t kQuestionLimit = 48;
// The fields of the registration form.
constexpr const char* kAccountFields[] = {"username",   "passwd1",  "passwd2", "email", "realname",
                                          "sex",        "years",    "mon",     "days",  "cardtype",
                                          "cardnumber", "question", "answer"};
constexpr const char* kUnknownUser = "zentakdataerror";
// The agent's reply is awaited this long (the ten rounds of a second of the old wait).
constexpr int kAgentWaitMs = 10000;
// Account work on the pool is awaited this long before work still queued is dropped and
// the page says busy: [accounts] check_wait seconds (10 when missing or not positive).
// Work that has started is then awaited again in rounds of kAccountWorkWaitMs.
constexpr int kAccountWorkWaitMs = 10000;
int AccountWorkWaitMs() { return CycleSettings().accountWorkWaitMs; }

// The rules for a new account name: those of a logon name (at most 20 bytes, none of the
// bytes that break pages and javascript:parent.choose("...") links), and beside them
// '.', '#', '&', '%' and '=', the name "大家", and ★ and ☆.
bool IsRefusedAccountName(const char* name) {
  if (!IsAcceptableUserName(name)) return true;
  if (std::strpbrk(name, ".#&%=") != nullptr) return true;
  if (std::strcmp(name, kEverybody) == 0) return true;
  // Keeps out ★ and ☆ (A1EF, A1EE), byte by byte wherever they stand.
  return std::strchr(name, '\xA1') != nullptr &&
         (std::strchr(name, '\xEE') != nullptr || std::strchr(name, '\xEF') != nullptr);
}

// A value for an unquoted HTML attribute: every byte that could end the value or start
// markup becomes a character reference; GB2312 bytes pass unchanged.
std::string AttributeValue(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80 && !std::isalnum(c) && !std::strchr("-_.:@/+,;!~*()[]{}$^|?", c)) {
      char ref[8];
      std::snprintf(ref, sizeof ref, "&#%d;", c);
      out += ref;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A field value for a node record: the record's separators and line end cannot appear
// inside it, so no value can forge a field.
std::string RecordValue(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p)
    if (*p != '\x05' && *p != '\x06' && *p != '\r' && *p != '\n') out += *p;
  return out;
}

// One row of the reset form: a blue label cell and a centred input cell (input, then
// "</td>"). The last row's "</tr>" comes with the table's end.
std::string FormRow(int height, const char* label, const std::string& input, bool last) {
  std::string h = std::to_string(height);
  return "<tr><td width=\"48%\" height=\"" + h + "\"><font color=\"#0000FF\">" + label +
         "</font></td><td width=\"61%\" height=\"" + h + "\" align=\"center\">" + input +
         (last ? "" : "</tr>");
}

// The reply of an awaited record: ready once the agent has answered it (or the wait is
// over); complete then writes the step's page from the wait.
class CRecordReply : public CPendingReply {
 public:
  using Completion = std::function<void(CPage&, const CRecordWait&)>;
  CRecordReply(int serial, CRecordWait::Reply what, Completion complete)
      : wait_(serial, what, kAgentWaitMs), complete_(std::move(complete)) {}
  bool Ready() override { return wait_.Poll(); }
  void Complete(const CHttpRequest& request, CHttpResponse& response, bool) override {
    CPage page{request, response};
    complete_(page, wait_);
  }

 private:
  CRecordWait wait_;
  const Completion complete_;
};

// One piece of account work on the pool and its outcome. The job and the page agree
// through phase whether the work runs: the job starts it only from kQueued, and a page
// whose wait is over answers busy only when it takes kQueued to kDropped first. So a
// page that says busy knows the work never ran, and work that runs is always reported.
struct CAccountWork {
  enum Phase { kQueued, kRunning, kDropped };
  std::atomic<int> phase{kQueued};
  CDoneFlag done;
  bool passed = false;  // written before done is set
};

// The page's wait for one piece of account work. Past the deadline, work still queued is
// dropped and answered busy; work already running is waited for again (each account call
// has its own bounds: the database's connect and statement timeouts), so its outcome is
// the one shown.
class CAccountReply : public CPendingReply {
 public:
  using Finish = std::function<void(CPage&, int outcome)>;
  using Throttle = std::optional<CThrottledCheck>;
  CAccountReply(std::shared_ptr<CAccountWork> state, Finish finish, Throttle throttle,
                CLogonThrottle* checks)
      : state_(std::move(state)),
        finish_(std::move(finish)),
        throttle_(std::move(throttle)),
        checks_(checks) {}
  bool Ready() override { return state_->done.IsSet(); }
  void Complete(const CHttpRequest& request, CHttpResponse& response, bool timedOut) override {
    CPage connection{request, response};
    if (timedOut && !state_->done.IsSet()) {
      int queued = CAccountWork::kQueued;
      if (state_->phase.compare_exchange_strong(queued, CAccountWork::kDropped)) {
        if (throttle_) EndPasswordCheck(checks_, throttle_->name, throttle_->address, false, false);
        finish_(connection, kCheckBusy);
        return;
      }
      response.Defer(std::make_unique<CAccountReply>(std::move(state_), std::move(finish_),
                                                     std::move(throttle_), checks_),
                     kAccountWorkWaitMs);
      return;
    }
    int outcome = state_->passed          ? kCheckPassed
                  : AccountsUnavailable() ? kCheckUnavailable  // no wrong password
                                          : kCheckFailed;
    finish_(connection, outcome);
  }

 private:
  std::shared_ptr<CAccountWork> state_;
  Finish finish_;
  Throttle throttle_;
  CLogonThrottle* const checks_;
};

// The start of both reset steps: the first step's form when no user name came, else
// the record that record builds for a fresh serial is posted for the agent; errorc.html
// at once when no serial is to be had or no agent takes the record (none attached, or
// busy). True, with serial, when the record waits for its reply.
bool PostResetRecord(const char* name, int& serial,
                     const std::function<std::string(int serial)>& record, CTextBuffer& page) {
  if (!*name) {
    IncludeFile("motify_First.html", page);
    return false;
  }
  serial = TakeSerial();
  if (serial < 0 || !PostAwaitedRecord(serial, record(serial), ThreadWakeup())) {
    IncludeFile("errorc.html", page);
    return false;
  }
  return true;
}

// The second-step form for name, or nouser.html without a question, or errorc.html
// when the agent did not answer in time.
void ShowResetQuestion(CPage& c, const std::string& name, const CRecordWait& wait) {
  CTextBuffer& text = c.Text();
  if (wait.TimedOut()) {
    IncludeFile("errorc.html", text);
    return;
  }
  const std::string& answer = wait.Answer();
  std::string question = answer == kUnknownUser ? "" : CutToBytes(answer.c_str(), kQuestionLimit);
  if (question.empty()) {
    IncludeFile("nouser.html", text);
    return;
  }

  WriteHeader(c.Text(), pagetext::kNoCache);
  std::string page =
      "<html><head><title>修改口令之二</title>"
      "</head><body bgcolor=\"#CFB4F1\">"
      "<p align=\"center\">　</p>"
      "<p align=\"center\"><font face=\"黑体\" size=\"6\" "
      "color=\"#B3563E\">修改口令之二</font></p>"
      "<p align=\"center\">　</p>"
      "<p align=\"center\"><font color=\"#FF0000\"><B><em>请输入下列全部信息</em></B></font></p>"
      "<form name=\"modify\" method=\"POST\" action=\"/changepass2\">"
      "<input TYPE=\"hidden\" name=\"username\" value=";
  page += AttributeValue(name);
  page +=
      "><div align=\"center\"><div align=\"center\"><center><table border=\"0\" width=\"38%\" "
      "height=\"135\">";
  page += FormRow(18, "Email:", "<input type=\"text\" name=\"email\" size=\"12\"></td>", false);
  page +=
      FormRow(19, "出生日期:", "<input type=\"text\" name=\"birthday\" size=\"12\"></td>", false);
  page += FormRow(
      21, "提示问题:",
      "<input type=\"text\" name size=\"12\" value=" + AttributeValue(question) + "></td>", false);
  page += FormRow(26, "回答:", "<input type=\"text\" name=\"answer\" size=\"12\"></td>", false);
  page += FormRow(
      26, "修改后的口令:", "<input type=\"password\" name=\"password\" size=\"12\"></td>", true);
  page +=
      "</tr>  </table>  </center></div>"
      "<dd><input type=\"submit\" value=\"确定\" name=\"B1\">&nbsp;&nbsp;&nbsp;&nbsp;<input\r\n"
      "type=\"reset\" value=\"重填\" name=\"B2\"> </dd>"
      "</div></form>\t</body>\t</html>";
  text.Append(page.c_str());
  WriteTail(c.Text());
}

// The success page for kResetDone; errorc.html when the agent did not answer in time;
// busy.html when the agent left the answer unchecked for checks still running;
// wronganswer.html for any other status: a wrong answer, a lock-out (the agent keeps it,
// per account and per address: ResetLockout.h), or a stop that ended the wait.
void ShowResetResult(CPage& c, const CRecordWait& wait) {
  CTextBuffer& text = c.Text();
  if (wait.TimedOut()) {
    IncludeFile("errorc.html", text);
    return;
  }
  if (wait.Status() == kResetBusy) {
    IncludeFile("busy.html", text);
    return;
  }
  if (wait.Status() != kResetDone) {
    IncludeFile("wronganswer.html", text);
    return;
  }
  WriteHeader(c.Text(), pagetext::kNoCache);
  std::string page = "<HTML><head><title>";
  page += ChatName();
  page +=
      "</title></head>\n"
      "<BODY bgcolor=\"#E8E8E8\" background='/image/01.gif' bgproperties=\"fixed\">"
      "<table border=\"0\" width=\"100%\"><tr><td align=\"center\">"
      "<img src=\"image/bt.gif\" width=\"380\" height=\"40\">"
      "<p align=\"center\" style=\"color:#FF0000;font-weight:bold\">"
      "修改口令成功，请[<A HREF=\"/logon.html\" >返回</A>]登录</p>"
      "<img src=\"image/bq.gif\" width=\"250\" height=\"25\">"
      "</td></tr></table>";
  text.Append(page.c_str());
  WriteTail(c.Text());
}

}  // namespace

// ---- Account work on the pool -----------------------------------------------------------

void DeferAccountWork(CPage& page, std::function<bool()> work,
                      std::function<void(CPage&, int outcome)> finish,
                      std::optional<CThrottledCheck> throttle, AccountQueue queue) {
  // While the database does not answer nothing is asked (nor counted as a failure).
  if (AccountsUnavailable()) {
    finish(page, kCheckUnavailable);
    return;
  }
  // A name or address that keeps failing is answered as paused, unchecked; one whose
  // running checks could still reach that pause is answered busy.
  CLogonThrottle* checks = throttle ? LogonThrottle() : nullptr;
  if (throttle) {
    CLogonThrottle::Start start = BeginPasswordCheck(checks, throttle->name, throttle->address);
    if (start != CLogonThrottle::Start::kCheck) {
      finish(page, start == CLogonThrottle::Start::kPaused ? kCheckPaused : kCheckBusy);
      return;
    }
  }
  auto state = std::make_shared<CAccountWork>();
  // The check is counted where it ends, before its page may go out, even when the
  // connection has gone or stopped waiting meanwhile. The pool ends before the cycle
  // that holds the throttle.
  bool queued = RunAccountJob(
      [state, work = std::move(work), throttle, checks] {
        int expected = CAccountWork::kQueued;
        if (!state->phase.compare_exchange_strong(expected, CAccountWork::kRunning)) {
          state->done.Set();  // the page answered busy (and ended the check): nothing runs
          return;
        }
        bool counted = false;
        try {
          state->passed = work();
          counted = state->passed || !AccountsUnavailable();  // an outage is no wrong password
        } catch (...) {
          CatchLine("account work");
        }
        if (throttle)
          EndPasswordCheck(checks, throttle->name, throttle->address, counted, state->passed);
        state->done.Set();
      },
      queue);
  if (!queued) {
    if (throttle) EndPasswordCheck(checks, throttle->name, throttle->address, false, false);
    finish(page, kCheckBusy);
    return;
  }
  page.response.Defer(std::make_unique<CAccountReply>(std::move(state), std::move(finish),
                                                      std::move(throttle), checks),
                      AccountWorkWaitMs());
}

// ---- Registration -------------------------------------------------------------------

void DoNewAccount(CPage& page, const CFormFields& fields) {
  try {
    // No field of an account holds a control byte, CR and NUL included: each would
    // split or cut a line of the account's files or records.
    for (const char* field : kAccountFields) {
      if (fields.FieldHasControlByte(field)) {
        IncludeFile("regerror.html", page.Text());
        return;
      }
    }
    std::string name = fields.GetField("username");
    std::string password = fields.GetField("passwd1");
    if (name.empty() || password.empty() || !*fields.GetField("passwd2")) {
      IncludeFile("register.html", page.Text());
      return;
    }
    if (IsRefusedAccountName(name.c_str()) || IsManagerName(name.c_str())) {
      IncludeFile("regerror.html", page.Text());
      return;
    }
    // One address makes at most [limits] registrations_per_hour accounts an hour; the
    // slot is held until the work has ended (or was dropped unrun).
    auto slot = std::make_shared<CRegistrationSlot>(page.request.clientAddress);
    if (!slot->Held()) {
      IncludeFile("toomany.html", page.Text());
      return;
    }
    // The values are copied: the work runs after the request's fields are gone.
    struct Form {
      std::string email, realName, sex, birthDate, cardType, cardNumber, question, answer,
          hintBirthDate;
    };
    auto form = std::make_shared<Form>();
    form->email = fields.GetField("email");
    form->realName = fields.GetField("realname");
    form->sex = fields.GetField("sex");
    form->birthDate = CutToBytes(fields.GetField("years"), 4) +
                      CutToBytes(fields.GetField("mon"), 3) +
                      CutToBytes(fields.GetField("days"), 3);
    form->cardType = fields.GetField("cardtype");
    form->cardNumber = fields.GetField("cardnumber");
    form->question = fields.GetField("question");
    form->answer = fields.GetField("answer");
    form->hintBirthDate = std::string(fields.GetField("years")) + "-" + fields.GetField("mon") +
                          "-" + fields.GetField("days");
    DeferAccountWork(
        page,
        [name, password, form, slot] {
          CAccountDetails details;
          details.email = form->email.c_str();
          details.realName = form->realName.c_str();
          details.sex = form->sex.c_str();
          details.birthDate = form->birthDate.c_str();
          details.cardType = form->cardType.c_str();
          details.cardNumber = form->cardNumber.c_str();
          details.question = form->question.c_str();
          details.answer = form->answer.c_str();
          details.hintBirthDate = form->hintBirthDate.c_str();
          if (!CreateAccount(name.c_str(), password.c_str(), details)) return false;
          slot->Made();
          return true;
        },
        [](CPage& c, int outcome) {
          switch (outcome) {
            case kCheckPassed:
              IncludeFile("regok.html", c.Text());
              break;
            case kCheckUnavailable:  // not "name taken": the database did not answer
              AppendUnavailablePage(c.Text());
              break;
            case kCheckBusy:
              IncludeFile("busy.html", c.Text());
              break;
            default:
              WriteHeader(c.Text(), pagetext::kNoCache);
              IncludeFile("regerror.html", c.Text());
              break;
          }
        },
        std::nullopt, AccountQueue::kRegistrations);
  } catch (...) {
    ConsoleLine("catch in DoNewAccount\n");
  }
}

// ---- Password change with the old password --------------------------------------------

void DoChangePassword(CPage& page, const CFormFields& fields) {
  try {
    std::string name = fields.GetField("username");
    std::string oldPassword = fields.GetField("password");
    std::string newPassword = fields.GetField("password2");
    const char* repeated = fields.GetField("password3");
    if (name.empty() || oldPassword.empty() || newPassword.empty() || !*repeated) {
      IncludeFile("changepassword.html", page.Text());
      return;
    }
    if (newPassword != repeated) {
      IncludeFile("passwdx2.html", page.Text());
      return;
    }
    // The answer tells a right old password from a wrong one: guesses are slowed as
    // at the logon.
    DeferAccountWork(
        page,
        [name, oldPassword, newPassword] {
          return ChangeAccountPassword(name.c_str(), oldPassword.c_str(), newPassword.c_str());
        },
        [](CPage& c, int outcome) {
          switch (outcome) {
            case kCheckPassed:
              WriteHeader(c.Text(), pagetext::kNoCache);
              IncludeFile("changeok.html", c.Text());
              break;
            case kCheckUnavailable:
              AppendUnavailablePage(c.Text());
              break;
            case kCheckBusy:
              IncludeFile("busy.html", c.Text());
              break;
            case kCheckPaused:  // unchecked: the old password may well be right
              IncludeFile("paused.html", c.Text());
              break;
            default:
              IncludeFile("passwrong.html", c.Text());
              break;
          }
        },
        CThrottledCheck{name, page.request.clientAddress});
  } catch (...) {
    ConsoleLine("catch in DoChangePassword\n");
  }
}

// ---- Password reset, first step: the hint question ------------------------------------

void DoResetQuestion(CPage& page, const CFormFields& fields) {
  try {
    std::string name = fields.GetField("username");
    int serial = -1;
    auto record = [&name](int sn) {
      return NodeRecord("CP1", {{"SN", std::to_string(sn)}, {"UN", RecordValue(name.c_str())}});
    };
    if (!PostResetRecord(name.c_str(), serial, record, page.Text())) return;
    // The agent answers with the question text (not a status).
    page.response.Defer(std::make_unique<CRecordReply>(serial, CRecordWait::kAnswer,
                                                       [name](CPage& c, const CRecordWait& wait) {
                                                         ShowResetQuestion(c, name, wait);
                                                       }),
                        kAgentWaitMs);
  } catch (...) {
    ConsoleLine("catch in DoChangePassword1\n");
  }
}

// ---- Password reset, second step: the answer and the new password ---------------------

void DoResetAnswer(CPage& page, const CFormFields& fields) {
  try {
    const char* name = fields.GetField("username");
    int serial = -1;
    // The agent counts the check against the account and the asker's address.
    auto record = [&page, &fields, name](int sn) {
      return NodeRecord("CP2", {{"SN", std::to_string(sn)},
                                {"UN", RecordValue(name)},
                                {"EM", RecordValue(fields.GetField("email"))},
                                {"BD", RecordValue(fields.GetField("birthday"))},
                                {"AN", RecordValue(fields.GetField("answer"))},
                                {"PW", RecordValue(fields.GetField("password"))},
                                {"IP", RecordValue(page.request.clientAddress.c_str())}});
    };
    if (!PostResetRecord(name, serial, record, page.Text())) return;
    // The agent answers with a status (ResetStatus).
    page.response.Defer(std::make_unique<CRecordReply>(
                            serial, CRecordWait::kStatus,
                            [](CPage& c, const CRecordWait& wait) { ShowResetResult(c, wait); }),
                        kAgentWaitMs);
  } catch (...) {
    ConsoleLine("catch in DoChangePassword2\n");
  }
}
