// CAccountStore: accounts kept as files in [user_database] directory, one file a user
// (the file form is CAccountRecord's). The account file is the directory text followed
// directly by the name, so the directory setting ends with '/'.
//
// Thread safety: every operation of every store object holds the one lock of the store
// ("accountstore") for its whole run, so reads and writes of account files never overlap.
#pragma once

#include <string>

class CAccountStore {
 public:
  // A store that reads [user_database] directory at each operation.
  CAccountStore();
  // A store on the given directory text.
  explicit CAccountStore(const char* directory);

  // 1 when the account exists and password matches (the file is then rewritten with the
  // current time as stamp, a plain password line replaced by its hash); 0 otherwise.
  int VerifyAccount(const char* name, const char* password);
  // 1 when the account of name exists (a name with '/', '\\', ':' or ".." never does).
  int IsRegistered(const char* name);
  // 1 when a new account was created; 0 when it exists, is refused or cannot be written.
  // A file whose stamp is 0 is no account and is overwritten.
  int CreateAccount(const char* name, const char* password);
  // 1 when the old password matched and the new one was stored; with an empty new
  // password, as VerifyAccount. 0 otherwise.
  int ChangePassword(const char* name, const char* oldPassword, const char* newPassword);

 private:
  std::string Directory() const;
  // Steps shared by VerifyAccount and ChangePassword. REQUIRES: the store lock held.
  int VerifyLocked(const char* name, const char* password, const char* newPassword);

  // Constant after construction.
  const bool fromSettings_;
  const std::string directory_;
};

// The process-wide store on [user_database] directory. Safe from any thread.
CAccountStore& AccountStore();
