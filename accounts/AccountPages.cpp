// The account pages: registration, password change, and the two steps of a password
// reset through the account agent (node records "CP1" and "CP2" in the message store).
//
// Accounts live in the account database, or in the file store when [general] usefile
// is not zero. Nothing here waits on its worker thread: account work runs on the
// account pool and the agent answers records elsewhere, while the connection waits.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "accounts/AccountProcedures.h"
#include "accounts/AccountService.h"
#include "chat/MessageList.h"
#include "foundation/Settings.h"
#include "frontend/ClientConnection.h"
#include "frontend/IncludeFile.h"
#include "host/NamedLock.h"
#include "host/ServerMain.h"
#include "host/StopEvent.h"
#include "pages/PageText.h"

namespace {

constexpr size_t kQuestionLimit = 48;
// The agent's reply is awaited this long (the ten rounds of a second of the old wait).
constexpr int kAgentWaitMs = 10000;
// Account work on the pool is awaited this long before the page says busy.
constexpr int kAccountWorkWaitMs = 10000;
constexpr const char* kUnknownUser = "zentakdataerror";

// Prints one console line at once (the "catch in ..." lines).
void Say(const char* line) {
  std::fputs(line, stdout);
  std::fflush(stdout);
}

// The rules for a new account name: those of a logon name (at most 20 bytes, none of the
// bytes that break pages and javascript:parent.choose("...") links), and beside them
// '.', '#', '&', '%' and '=', the name "大家", and ★ and ☆.
bool IsRefusedAccountName(const char* name) {
  if (!pagetext::IsAcceptableUserName(name)) return true;
  if (std::strpbrk(name, ".#&%=") != nullptr) return true;
  if (std::strcmp(name, "大家") == 0) return true;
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

// The reply of an awaited record: ready once the agent has answered it (or the wait is
// over); complete then writes the step's page from the wait.
class CRecordReply : public CPendingReply {
 public:
  using Completion = std::function<void(CClientConnection&, const CRecordWait&)>;
  CRecordReply(int serial, CRecordWait::Reply what, Completion complete)
      : wait_(serial, what, kAgentWaitMs), complete_(std::move(complete)) {}
  bool Ready() override { return wait_.Poll(); }
  void Complete(CClientConnection& connection, bool) override { complete_(connection, wait_); }

 private:
  CRecordWait wait_;
  const Completion complete_;
};

// One piece of account work on the pool and its outcome.
struct CAccountWork {
  CDoneFlag done;
  bool passed = false;  // written before done is set
};

// One row of the reset form: a blue label cell and a centred input cell (input, then
// "</td>"). The last row's "</tr>" comes with the table's end.
std::string FormRow(int height, const char* label, const std::string& input, bool last) {
  std::string h = std::to_string(height);
  return "<tr><td width=\"48%\" height=\"" + h + "\"><font color=\"#0000FF\">" + label +
         "</font></td><td width=\"61%\" height=\"" + h + "\" align=\"center\">" + input +
         (last ? "" : "</tr>");
}

// The start of both reset steps: the first step's form when no user name came, else
// the record built for a fresh serial is posted for the agent. errorc.html at once when
// no serial is to be had or no agent takes the record (none attached, or busy). True
// when the record waits for its reply.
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

std::string Field(const CFormFields& fields, const char* name) { return fields.GetField(name); }

}  // namespace

// ---- Account work on the pool -----------------------------------------------------------

void CClientConnection::DeferAccountWork(
    std::function<bool()> work, std::function<void(CClientConnection&, int outcome)> finish) {
  auto state = std::make_shared<CAccountWork>();
  bool queued = RunAccountJob([state, work = std::move(work)] {
    try {
      state->passed = work();
    } catch (...) {
      Say("catch in account work\n");
    }
    state->done.Set();
  });
  if (!queued) {
    finish(*this, kCheckBusy);
    return;
  }
  Defer(
      std::make_unique<CFlagReply>(
          std::shared_ptr<const CDoneFlag>(state, &state->done),
          [state, finish = std::move(finish)](CClientConnection& connection, bool timedOut) {
            finish(connection, timedOut ? kCheckBusy : state->passed ? kCheckPassed : kCheckFailed);
          }),
      kAccountWorkWaitMs);
}

// ---- Registration -------------------------------------------------------------------

void CClientConnection::DoNewAccount(const CFormFields& fields) {
  try {
    const char* name = fields.GetField("username");
    const char* password = fields.GetField("passwd1");
    if (!*name || !*password || !*fields.GetField("passwd2")) {
      IncludeFile("register.html", text_);
      return;
    }
    if (IsRefusedAccountName(name)) {
      IncludeFile("regerror.html", text_);
      return;
    }
    CRegistration form{name,
                       password,
                       Field(fields, "email"),
                       Field(fields, "realname"),
                       Field(fields, "sex"),
                       Field(fields, "years"),
                       Field(fields, "mon"),
                       Field(fields, "days"),
                       Field(fields, "cardtype"),
                       Field(fields, "cardnumber"),
                       Field(fields, "question"),
                       Field(fields, "answer")};
    DeferAccountWork([form] { return RegisterAccount(form); },
                     [](CClientConnection& connection, int outcome) {
                       if (outcome == kCheckPassed) {
                         IncludeFile("regok.html", connection.Response());
                         return;
                       }
                       if (outcome == kCheckBusy) {
                         IncludeFile("busy.html", connection.Response());
                         return;
                       }
                       connection.writeheader(pagetext::kNoCache);
                       IncludeFile("regerror.html", connection.Response());
                     });
  } catch (...) {
    Say("catch in DoNewAccount\n");
  }
}

// ---- Password change with the old password --------------------------------------------

void CClientConnection::DoChangePassword(const CFormFields& fields) {
  try {
    const char* name = fields.GetField("username");
    const char* oldPassword = fields.GetField("password");
    const char* newPassword = fields.GetField("password2");
    const char* repeated = fields.GetField("password3");
    if (!*name || !*oldPassword || !*newPassword || !*repeated) {
      IncludeFile("changepassword.html", text_);
      return;
    }
    if (std::strcmp(newPassword, repeated) != 0) {
      IncludeFile("passwdx2.html", text_);
      return;
    }
    DeferAccountWork(
        [name = std::string(name), oldPassword = std::string(oldPassword),
         newPassword = std::string(newPassword)] {
          return ChangeAccountPassword(name.c_str(), oldPassword.c_str(), newPassword.c_str());
        },
        [](CClientConnection& connection, int outcome) {
          if (outcome != kCheckPassed) {
            IncludeFile(outcome == kCheckBusy ? "busy.html" : "passwrong.html",
                        connection.Response());
            return;
          }
          connection.writeheader(pagetext::kNoCache);
          IncludeFile("changeok.html", connection.Response());
        });
  } catch (...) {
    Say("catch in DoChangePassword\n");
  }
}

// ---- Password reset, first step: the hint question ------------------------------------

namespace {

// The second-step form for name, or nouser.html without a question, or errorc.html
// when the agent did not answer in time.
void ShowResetQuestion(CClientConnection& c, const std::string& name, const CRecordWait& wait) {
  CTextBuffer& text = c.Response();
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

  c.writeheader(pagetext::kNoCache);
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
  c.writetail();
}

// The success page for status 1; errorc.html when the agent did not answer in time;
// wronganswer.html for any other status (also when the stop event ended the wait).
void ShowResetResult(CClientConnection& c, const CRecordWait& wait) {
  CTextBuffer& text = c.Response();
  if (wait.TimedOut()) {
    IncludeFile("errorc.html", text);
    return;
  }
  if (wait.Status() != 1) {
    IncludeFile("wronganswer.html", text);
    return;
  }
  c.writeheader(pagetext::kNoCache);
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
  c.writetail();
}

}  // namespace

void CClientConnection::DoChangePassword1(const CFormFields& fields) {
  try {
    std::string name = fields.GetField("username");
    int serial = -1;
    auto record = [&name](int sn) {
      return NodeRecord("CP1", {{"SN", std::to_string(sn)}, {"UN", RecordValue(name.c_str())}});
    };
    if (!PostResetRecord(name.c_str(), serial, record, text_)) return;
    // The agent answers with the question text (not a status).
    Defer(std::make_unique<CRecordReply>(serial, CRecordWait::kAnswer,
                                         [name](CClientConnection& c, const CRecordWait& wait) {
                                           ShowResetQuestion(c, name, wait);
                                         }),
          kAgentWaitMs);
  } catch (...) {
    Say("catch in DoChangePassword1\n");
  }
}

// ---- Password reset, second step: the answer and the new password ---------------------

void CClientConnection::DoChangePassword2(const CFormFields& fields) {
  try {
    const char* name = fields.GetField("username");
    int serial = -1;
    auto record = [&fields, name](int sn) {
      return NodeRecord("CP2", {{"SN", std::to_string(sn)},
                                {"UN", RecordValue(name)},
                                {"EM", RecordValue(fields.GetField("email"))},
                                {"BD", RecordValue(fields.GetField("birthday"))},
                                {"AN", RecordValue(fields.GetField("answer"))},
                                {"PW", RecordValue(fields.GetField("password"))}});
    };
    if (!PostResetRecord(name, serial, record, text_)) return;
    // The agent answers with a status: 1 when the password was changed.
    Defer(std::make_unique<CRecordReply>(
              serial, CRecordWait::kStatus,
              [](CClientConnection& c, const CRecordWait& wait) { ShowResetResult(c, wait); }),
          kAgentWaitMs);
  } catch (...) {
    Say("catch in DoChangePassword2\n");
  }
}
