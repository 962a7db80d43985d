// CAccountStore: accounts kept as files in [user_database] directory, one file a user.
#pragma once

#include <string>

class CAccountStore {
 public:
  // 1 when the account exists and password matches; 0 otherwise.
  int VerifyAccount(const char* name, const char* password);
  // 1 when the file of name exists (a name with '/', '\\', ':' or ".." never does).
  int IsRegistered(const char* name);
  // 1 when a new account was created; 0 when it exists, is refused or cannot be written.
  int CreateAccount(const char* name, const char* password);
  // 1 when the old password matched and the new one was stored.
  int ChangePassword(const char* name, const char* oldPassword, const char* newPassword);
};

// The process-wide store. Safe from any thread: one lock for the store.
CAccountStore& AccountStore();
