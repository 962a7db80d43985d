#include "accounts/Accounts.h"

#include "accounts/AccountProcedures.h"
#include "accounts/AccountStore.h"
#include "accounts/Database.h"
#include "chat/Cycle.h"
#include "foundation/Console.h"

namespace {
const char* Text(const char* text) { return text != nullptr ? text : ""; }
}  // namespace

bool AccountAccepts(const char* name, const char* password, const char* address) {
  if (UseFileStore()) return AccountStore().VerifyAccount(name, password) == 1;
  if (AccountsUnavailable()) return false;
  try {
    return Certify(name, password, address) == "1";
  } catch (...) {
    ConsoleLine("Certify failed\n");
    return false;
  }
}

bool AccountExists(const char* name) {
  if (UseFileStore()) return AccountStore().IsRegistered(name) == 1;
  return CheckUser(name) == "1";
}

bool CreateAccount(const char* name, const char* password, const CAccountDetails& details) {
  if (UseFileStore()) return AccountStore().CreateAccount(name, password) == 1;
  try {
    return Register(name, password, Text(details.email), "2", Text(details.realName),
                    Text(details.sex), Text(details.birthDate), Text(details.cardType),
                    Text(details.cardNumber)) == "1";
  } catch (...) {
    ConsoleLine("catch in register\n");
    return false;
  }
}

bool ChangeAccountPassword(const char* name, const char* oldPassword, const char* newPassword) {
  if (UseFileStore()) return AccountStore().ChangePassword(name, oldPassword, newPassword) == 1;
  return ModifyPW(name, oldPassword, newPassword) == "1";
}

bool AccountStoreAnswers() { return UseFileStore() || db_connected(); }

bool AccountsUnavailable() { return !UseFileStore() && db_unreachable(); }
