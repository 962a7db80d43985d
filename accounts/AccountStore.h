// CAccountStore: accounts kept as files in [user_database] directory, one file a user
// (the file form is CAccountRecord's), and beside it the user's hint file (the account
// file's name followed by "..hint", which no account name can be: CAccountHint's form).
// The account file is the directory text followed directly by the name, so the
// directory setting ends with '/'.
//
// Thread safety: every store object shares one lock ("accountstore"). It is held only to
// read account files and to rename staged files into place, never while a password is
// hashed or a file synced: the slow part of an operation runs unlocked on what was read,
// and its result is put in place only when the file still holds what was read then
// (else a password change is refused, and a stamp-only save is dropped).
#pragma once

#include <string>

class CAccountHint;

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
  // A file whose stamp is 0 is no account and is overwritten. A hint with a question is
  // written beside it first.
  int CreateAccount(const char* name, const char* password);
  int CreateAccount(const char* name, const char* password, const CAccountHint& hint);
  // 1 when the old password matched and the new one was stored; with an empty new
  // password, as VerifyAccount. 0 otherwise.
  int ChangePassword(const char* name, const char* oldPassword, const char* newPassword);
  // The hint question of name's account; "" when there is no such account or it has no
  // question.
  std::string HintQuestion(const char* name);
  // 1 when name's account has a hint that matches email, birthDate and answer
  // (CAccountHint::Matches) and newPassword (not empty) was stored; 0 otherwise.
  int ResetPassword(const char* name, const char* email, const char* birthDate, const char* answer,
                    const char* newPassword);

 private:
  std::string Directory() const;
  // Steps shared by VerifyAccount and ChangePassword.
  int Verify(const char* name, const char* password, const char* newPassword);

  // Constant after construction.
  const bool fromSettings_;
  const std::string directory_;
};

// The process-wide store on [user_database] directory. Safe from any thread.
CAccountStore& AccountStore();
