/*
 * Passes the account operations on to the file store. Where the store returns an integer, 1 alone
 * becomes true, so the caller cannot tell its other results apart.
 */
#include "accounts/FileAccounts.h"

#include "accounts/AccountStore.h"

// The address plays no part in the file check; limits per address have to be applied by the
// caller.
bool CFileAccounts::Accepts(const char* name, const char* password, const char* /*address*/) {
  return AccountStore().VerifyAccount(name, password) == 1;
}

bool CFileAccounts::Exists(const char* name) { return AccountStore().IsRegistered(name) == 1; }

bool CFileAccounts::Create(const char* name, const char* password,
                           const CAccountDetails& /*details*/, const CAccountHint& hint) {
  // Of the registration data, the name, the password and the hint reach the store.
  return AccountStore().CreateAccount(name, password, hint) == 1;
}

bool CFileAccounts::ChangePassword(const char* name, const char* oldPassword,
                                   const char* newPassword) {
  return AccountStore().ChangePassword(name, oldPassword, newPassword) == 1;
}

std::string CFileAccounts::HintQuestion(const char* name) {
  return AccountStore().HintQuestion(name);
}

bool CFileAccounts::ResetPassword(const char* name, const char* email, const char* birthDate,
                                  const char* answer, const char* newPassword) {
  return AccountStore().ResetPassword(name, email, birthDate, answer, newPassword) == 1;
}
