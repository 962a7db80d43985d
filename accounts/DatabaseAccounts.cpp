/*
 * Turns the account operations into calls of the procedure wrappers and their text results into
 * bools: exactly "1" means yes, any other text means no. The logon check, the hint question and
 * the reset ask Unavailable first, so during an outage they give false or "" without a call. A
 * false therefore does not prove that a password or answer was wrong.
 */
#include "accounts/DatabaseAccounts.h"

#include "accounts/AccountHint.h"
#include "accounts/AccountProcedures.h"
#include "accounts/Database.h"
#include "foundation/Console.h"

bool CDatabaseAccounts::Accepts(const char* name, const char* password, const char* address) {
  if (Unavailable()) return false;
  try {
    return Certify(name, password, address) == "1";
  } catch (...) {
    ConsoleLine("Certify failed\n");
    return false;
  }
}

bool CDatabaseAccounts::Exists(const char* name) { return CheckUser(name) == "1"; }

bool CDatabaseAccounts::Create(const char* name, const char* password,
                               const CAccountDetails& details, const CAccountHint& hint) {
  try {
    return Register(name, password, details.email, "2", details.realName, details.sex,
                    details.birthDate, details.cardType, details.cardNumber, hint) == "1";
  } catch (...) {
    ConsoleLine("catch in register\n");
    return false;
  }
}

bool CDatabaseAccounts::ChangePassword(const char* name, const char* oldPassword,
                                       const char* newPassword) {
  return ModifyPW(name, oldPassword, newPassword) == "1";
}

std::string CDatabaseAccounts::HintQuestion(const char* name) {
  CAccountHint hint;
  // Tested left to right: hint is read once HintOf has filled it. An outage, a failed lookup and a
  // hint without a question all give "".
  if (Unavailable() || !HintOf(name, hint) || !hint.HasQuestion()) return "";
  return hint.question;
}

bool CDatabaseAccounts::ResetPassword(const char* name, const char* email, const char* birthDate,
                                      const char* answer, const char* newPassword) {
  if (newPassword == nullptr || *newPassword == '\0' || Unavailable()) return false;
  CAccountHint hint;
  if (!HintOf(name, hint) || !hint.Matches(email, birthDate, answer)) return false;
  // The hash comes from the record that Matches has just accepted, not from the typed answer.
  return ResetPW(name, hint.answerHash.c_str(), newPassword) == "1";
}

bool CDatabaseAccounts::Answers() { return DatabaseConnected(); }

bool CDatabaseAccounts::Unavailable() { return DatabaseUnreachable(); }
