// PLACEHOLDER until the database connection lands.
#include "accounts/Database.h"

void db_settings(const char*, const char*, const char*) {}
int db_init() { return 0; }
int db_connect() { return -1; }
void db_connect_test() {}
void db_schedule_test(int) {}
void db_release() {}
std::string execquery(const char*, const std::vector<std::string>&) { return "0"; }
