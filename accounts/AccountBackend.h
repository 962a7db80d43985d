// CAccountBackend: where the accounts live, one interface with two implementations,
// the file store (FileAccounts.h) and the account database (DatabaseAccounts.h). One of
// them is chosen once per start-up cycle (host's load step, from [general] usefile) and
// installed here; the functions of Accounts.h call through the installed one.
#pragma once

#include <memory>
#include <string>

#include "accounts/Accounts.h"  // CAccountDetails

class CAccountHint;

// Each operation as Accounts.h states it. Safe from any thread; every call but the last
// two may take tens of milliseconds.
class CAccountBackend {
 public:
  virtual ~CAccountBackend() = default;
  virtual bool Accepts(const char* name, const char* password, const char* address) = 0;
  virtual bool Exists(const char* name) = 0;
  // hint is the reset hint made from details; details are never null texts.
  virtual bool Create(const char* name, const char* password, const CAccountDetails& details,
                      const CAccountHint& hint) = 0;
  virtual bool ChangePassword(const char* name, const char* oldPassword,
                              const char* newPassword) = 0;
  virtual std::string HintQuestion(const char* name) = 0;
  virtual bool ResetPassword(const char* name, const char* email, const char* birthDate,
                             const char* answer, const char* newPassword) = 0;
  // The store can be asked now.
  virtual bool Answers() = 0;
  // An outage is on: the pages answer "service unavailable".
  virtual bool Unavailable() = 0;
};

// Installs the backend of the cycle (none: the database's, as before the first cycle).
// Calls already running keep the one they started with. Safe from any thread.
void SetAccountBackend(std::shared_ptr<CAccountBackend> backend);
// The installed backend, or the database's when none is. Never null. Safe from any thread.
std::shared_ptr<CAccountBackend> CurrentAccountBackend();
