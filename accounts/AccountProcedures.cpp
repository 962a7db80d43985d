// PLACEHOLDER until the account procedures land.
#include "accounts/AccountProcedures.h"

std::string Certify(const char*, const char*, const char*) { return "0"; }
std::string Register(const char*, const char*) { return "0"; }
std::string CheckUser(const char*) { return "0"; }
std::string ModifyPW(const char*, const char*, const char*) { return "0"; }
