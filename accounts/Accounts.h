// The accounts as the pages and commands use them, through the backend of the cycle
// (AccountBackend.h: the file store when [general] usefile is not 0, else the account
// database's procedures). Safe from any thread. Every call but the last two may take tens
// of milliseconds (a password hash, a database round trip): pages make them on the
// account pool (AccountWork.h), never on an HTTP worker.
#pragma once

#include <string>

// The fields of a new account beside name and password. Null reads as empty. The
// database keeps them all; the file store only the reset hint: question and answer
// (kept only when both are given, the answer as a hash), e-mail and hintBirthDate.
struct CAccountDetails {
  const char* email = "";
  const char* realName = "";
  const char* sex = "";
  const char* birthDate = "";  // as the database's register takes it (year, month, day)
  const char* cardType = "";
  const char* cardNumber = "";
  const char* question = "";
  const char* answer = "";
  const char* hintBirthDate = "";  // the birth date with separators, as the hint keeps it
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
// The hint question of name's account; "" when there is no such account or question
// (or the database does not answer).
std::string AccountHintQuestion(const char* name);
// True when name's hint matches e-mail, birth date and answer (CAccountHint::Matches)
// and newPassword (not empty) is now its password.
bool ResetAccountPassword(const char* name, const char* email, const char* birthDate,
                          const char* answer, const char* newPassword);
// True when the store can be asked now: the file store always, the database while its
// connection is open.
bool AccountStoreAnswers();
// True when accounts live in the database and an outage is on (DatabaseUnreachable): the
// pages then answer "service unavailable" and count no wrong password.
bool AccountsUnavailable();
