// PLACEHOLDER until the file account store lands.
#include "accounts/AccountStore.h"

int CAccountStore::VerifyAccount(const char*, const char*) { return 0; }
int CAccountStore::IsRegistered(const char*) { return 0; }
int CAccountStore::CreateAccount(const char*, const char*) { return 0; }
int CAccountStore::ChangePassword(const char*, const char*, const char*) { return 0; }
CAccountStore& AccountStore() {
  static CAccountStore store;
  return store;
}
