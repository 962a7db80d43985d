// The four account procedures of the account database, called with bound parameters.
// Each returns "1" on success (at least one affected row) and "0" otherwise, also when
// the database is down. Safe from any thread: the connection is shared under a lock.
// Every value is first cut to its byte limit (CutToBytes); a null value is empty.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/TextCopy.h"  // CutToBytes

class CAccountHint;

// name at most 30, password at most 30, address at most 30 bytes.
std::string Certify(const char* name, const char* password, const char* address);
// A new account; every value at most 30 bytes except email (50), birthDate and
// cardType (10). kind is the account kind the registration page passes ("2").
std::string Register(const char* name, const char* password, const char* email, const char* kind,
                     const char* realName, const char* sex, const char* birthDate,
                     const char* cardType, const char* cardNumber);
// A new account with its reset hint beside the values above: the question (48 bytes),
// the answer's hash (as CAccountHint keeps it) and the birth date as "YYYY-MM-DD".
std::string Register(const char* name, const char* password, const char* email, const char* kind,
                     const char* realName, const char* sex, const char* birthDate,
                     const char* cardType, const char* cardNumber, const CAccountHint& hint);
// A new account with only name and password (the other values empty, kind "2").
std::string Register(const char* name, const char* password);
// name at most 30 bytes.
std::string CheckUser(const char* name);
// name, old and new password at most 30 bytes each.
std::string ModifyPW(const char* name, const char* oldPassword, const char* newPassword);
// The reset hint of name's account (name at most 30 bytes). False when there is no such
// account or the database fails; a hint without a question is returned as it is.
bool HintOf(const char* name, CAccountHint& hint);
// Sets the new password (at most 30 bytes, not empty) of name's account while its
// hint's answer hash is still answerHash: the hint that was checked.
std::string ResetPW(const char* name, const char* answerHash, const char* newPassword);

// The periodic database test (the maintenance thread): acts only when its time has come
// (DatabaseTestDue, every 120 s): certifies the [DataLinkTest] account, prints "Connection
// is good", or reconnects after a failure (ReconnectDatabase).
void TestDatabaseConnection();
