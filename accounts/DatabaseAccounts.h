// CDatabaseAccounts: the accounts in the account database, through its procedures
// (AccountProcedures.h). While an outage is on (DatabaseUnreachable) the logon check, the
// hint question and the reset are not asked.
#pragma once

#include "accounts/AccountBackend.h"

class CDatabaseAccounts : public CAccountBackend {
 public:
  // A failing check prints "Certify failed".
  bool Accepts(const char* name, const char* password, const char* address) override;
  bool Exists(const char* name) override;
  // Kind "2"; a failing call prints "catch in register".
  bool Create(const char* name, const char* password, const CAccountDetails& details,
              const CAccountHint& hint) override;
  bool ChangePassword(const char* name, const char* oldPassword, const char* newPassword) override;
  std::string HintQuestion(const char* name) override;
  bool ResetPassword(const char* name, const char* email, const char* birthDate, const char* answer,
                     const char* newPassword) override;
  bool Answers() override;      // the connection is open
  bool Unavailable() override;  // DatabaseUnreachable
};
