// The account pages: registration, password change, and the two steps of a password
// reset through the account agent (node records "CP1" and "CP2" in the message store).
//
// Accounts live in the account database, or in the file store when [general] usefile
// is not zero.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "accounts/AccountProcedures.h"  // CutToBytes
#include "accounts/Accounts.h"
#include "accounts/ManagerAccount.h"
#include "chat/Cycle.h"
#include "chat/LogonThrottle.h"
#include "chat/MessageList.h"
#include "chat/NameRules.h"
#include "foundation/Console.h"
#include "foundation/NamedLock.h"
#include "foundation/Settings.h"
#include "foundation/StopEvent.h"
#include "frontend/ClientConnection.h"
#include "frontend/IncludeFile.h"
#include "pages/PageText.h"
#include "pages/Unavailable.h"

namespace {

constexpr size_t kQuestionLimit = 48;
constexpr const char* kUnknownUser = "zentakdataerror";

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

// The start of both reset steps: the first step's form when no user name came, and
// errorc.html when no serial is to be had. The serial for the agent's record, or a negative
// value when the page is already written.
int StartResetStep(const char* name, CTextBuffer& page) {
  if (!*name) {
    IncludeFile("motify_First.html", page);
    return -1;
  }
  int serial = TakeSerial();
  if (serial < 0) IncludeFile("errorc.html", page);
  return serial;
}

}  // namespace

// ---- Registration -------------------------------------------------------------------

void CClientConnection::DoNewAccount(const CFormFields& fields) {
  try {
    const char* name = fields.GetField("username");
    const char* password = fields.GetField("passwd1");
    if (!*name || !*password || !*fields.GetField("passwd2")) {
      IncludeFile("register.html", text_);
      return;
    }
    if (IsRefusedAccountName(name) || IsManagerName(name)) {
      IncludeFile("regerror.html", text_);
      return;
    }
    if (AccountsUnavailable()) {
      AppendUnavailablePage(text_);
      return;
    }
    std::string birthDate = CutToBytes(fields.GetField("years"), 4) +
                            CutToBytes(fields.GetField("mon"), 3) +
                            CutToBytes(fields.GetField("days"), 3);
    CAccountDetails details;
    details.email = fields.GetField("email");
    details.realName = fields.GetField("realname");
    details.sex = fields.GetField("sex");
    details.birthDate = birthDate.c_str();
    details.cardType = fields.GetField("cardtype");
    details.cardNumber = fields.GetField("cardnumber");
    if (CreateAccount(name, password, details)) {
      IncludeFile("regok.html", text_);
    } else if (AccountsUnavailable()) {
      AppendUnavailablePage(text_);  // not "name taken": the database did not answer
    } else {
      writeheader(pagetext::kNoCache);
      IncludeFile("regerror.html", text_);
    }
  } catch (...) {
    ConsoleLine("catch in DoNewAccount\n");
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
    if (AccountsUnavailable()) {
      AppendUnavailablePage(text_);
      return;
    }
    // The answer tells a right old password from a wrong one: guesses are slowed as
    // at the logon.
    bool changed = ThrottledPasswordCheck(name, GetClientAddress(), [&] {
      return ChangeAccountPassword(name, oldPassword, newPassword);
    });
    if (!changed && AccountsUnavailable()) {
      AppendUnavailablePage(text_);
      return;
    }
    if (!changed) {
      IncludeFile("passwrong.html", text_);
      return;
    }
    writeheader(pagetext::kNoCache);
    IncludeFile("changeok.html", text_);
  } catch (...) {
    ConsoleLine("catch in DoChangePassword\n");
  }
}

// ---- Password reset, first step: the hint question ------------------------------------

void CClientConnection::DoChangePassword1(const CFormFields& fields) {
  try {
    const char* name = fields.GetField("username");
    int serial = StartResetStep(name, text_);
    if (serial < 0) return;
    PostRecord(serial,
               NodeRecord("CP1", {{"SN", std::to_string(serial)}, {"UN", RecordValue(name)}}));

    // Waits for the answer text (not the status): up to ten rounds of a second.
    std::string answer;
    if (WaitForAnswerText(serial, answer) == AnswerWait::kTimedOut) {
      IncludeFile("errorc.html", text_);
      return;
    }
    std::string question = answer == kUnknownUser ? "" : CutToBytes(answer.c_str(), kQuestionLimit);
    if (question.empty()) {
      IncludeFile("nouser.html", text_);
      return;
    }

    writeheader(pagetext::kNoCache);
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
        "<input type=\"text\" name size=\"12\" value=" + AttributeValue(question) + "></td>",
        false);
    page += FormRow(26, "回答:", "<input type=\"text\" name=\"answer\" size=\"12\"></td>", false);
    page += FormRow(
        26, "修改后的口令:", "<input type=\"password\" name=\"password\" size=\"12\"></td>", true);
    page +=
        "</tr>  </table>  </center></div>"
        "<dd><input type=\"submit\" value=\"确定\" name=\"B1\">&nbsp;&nbsp;&nbsp;&nbsp;<input\r\n"
        "type=\"reset\" value=\"重填\" name=\"B2\"> </dd>"
        "</div></form>\t</body>\t</html>";
    text_.Append(page.c_str());
    writetail();
  } catch (...) {
    ConsoleLine("catch in DoChangePassword1\n");
  }
}

// ---- Password reset, second step: the answer and the new password ---------------------

void CClientConnection::DoChangePassword2(const CFormFields& fields) {
  try {
    const char* name = fields.GetField("username");
    int serial = StartResetStep(name, text_);
    if (serial < 0) return;
    PostRecord(serial, NodeRecord("CP2", {{"SN", std::to_string(serial)},
                                          {"UN", RecordValue(name)},
                                          {"EM", RecordValue(fields.GetField("email"))},
                                          {"BD", RecordValue(fields.GetField("birthday"))},
                                          {"AN", RecordValue(fields.GetField("answer"))},
                                          {"PW", RecordValue(fields.GetField("password"))}}));
    // Waits until the status is no longer -3, then removes the record.
    int status = WaitForAnswer(serial);
    if (status == -1 && !IsStopSet()) {
      IncludeFile("errorc.html", text_);
      return;
    }
    if (status != 1) {
      IncludeFile("wronganswer.html", text_);
      return;
    }
    writeheader(pagetext::kNoCache);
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
    text_.Append(page.c_str());
    writetail();
  } catch (...) {
    ConsoleLine("catch in DoChangePassword2\n");
  }
}
