// The four account procedures of the account database, called with bound parameters.
// Each returns "1" on success (at least one affected row) and "0" otherwise, also when
// the database is down. Safe from any thread: the connection is shared under a lock.
#pragma once

#include <string>

// name at most 30, password at most 30, address at most 15 bytes.
std::string Certify(const char* name, const char* password, const char* address);
std::string Register(const char* name, const char* password);
std::string CheckUser(const char* name);
std::string ModifyPW(const char* name, const char* oldPassword, const char* newPassword);
