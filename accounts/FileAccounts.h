// CFileAccounts: the accounts as files (CAccountStore on [user_database] directory). Keeps
// only the reset hint of a new account's details. Never in an outage.
#pragma once

#include "accounts/AccountBackend.h"

class CFileAccounts : public CAccountBackend {
 public:
  bool Accepts(const char* name, const char* password, const char* address) override;
  bool Exists(const char* name) override;
  bool Create(const char* name, const char* password, const CAccountDetails& details,
              const CAccountHint& hint) override;
  bool ChangePassword(const char* name, const char* oldPassword, const char* newPassword) override;
  std::string HintQuestion(const char* name) override;
  bool ResetPassword(const char* name, const char* email, const char* birthDate, const char* answer,
                     const char* newPassword) override;
  bool Answers() override { return true; }
  bool Unavailable() override { return false; }
};
