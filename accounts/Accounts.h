// The accounts as the pages and commands use them. This is the one place that chooses
// between the file store (when the cycle's [general] usefile is not 0) and the account
// database's procedures. Safe from any thread.
#pragma once

// The fields of a new account that only the database keeps. Null reads as empty.
struct CAccountDetails {
  const char* email = "";
  const char* realName = "";
  const char* sex = "";
  const char* birthDate = "";
  const char* cardType = "";
  const char* cardNumber = "";
};

// True when the store accepts name and password; the database's check also gets the
// client's address, and is not asked during an outage. A failing database check prints
// "Certify failed".
bool AccountAccepts(const char* name, const char* password, const char* address);
// True when name has an account.
bool AccountExists(const char* name);
// True when a new account was made (kind "2" in the database). A failing database call
// prints "catch in register".
bool CreateAccount(const char* name, const char* password, const CAccountDetails& details = {});
// True when the old password matched and the new one is stored.
bool ChangeAccountPassword(const char* name, const char* oldPassword, const char* newPassword);
// True when the store can be asked now: the file store always, the database while its
// connection is open.
bool AccountStoreAnswers();
// True when accounts live in the database and an outage is on (db_unreachable): the
// pages then answer "service unavailable" and count no wrong password.
bool AccountsUnavailable();
