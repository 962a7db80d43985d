// The account database connection: one libpq connection shared by every thread.
//
// Every call is safe from any thread: the connection is used under one lock, and no
// reconnect happens while a command runs. A database that is down makes calls fail
// quickly (connect and statement timeouts), never a hung worker.
#pragma once

#include <string>
#include <vector>

// Copies the connection settings: host (or host:port) at most 31 bytes, user and
// password at most 255 bytes each. An empty value leaves libpq's default (PGHOST,
// PGPORT, PGUSER, PGPASSWORD and the like still apply). No database name is set: the
// login's default database (PGDATABASE, else the one named like the login) is used.
void SetDatabaseSettings(const char* database, const char* userName, const char* password);
// Starts the database layer. 0 on success.
int StartDatabase();
// Connects (closing any earlier connection). 0 on success; on failure prints
// "IDBInit->Initialize FAILED!!\n", reports the reason on stderr and waits 500 ms.
int ConnectDatabase();
// While the database is unreachable (since a call found it gone or a connect failed,
// until a connection opens again): reconnects when the retry is due, at once after the
// failure and then after 2, 4, 8, 16 and 30 s, every 30 s from then on. Prints "reconnect
// database\n" when it succeeds. Called about once a second by the maintenance thread.
void RepairDatabase();
// True while an outage lasts: a command would fail, and a refusal does not mean that a
// name or password is wrong. A failed command prints one console line when it begins one.
bool DatabaseUnreachable();
// Opens a connection of its own with these settings (as SetDatabaseSettings takes them) and
// certifies the link account through it, then closes it. "" when the database answered
// and the procedures ran (*linkAccepted then says whether the account was accepted);
// otherwise why not, in one line without the password. For -check; takes no lock.
std::string ProbeDatabase(const char* database, const char* userName, const char* password,
                          const char* linkUser, const char* linkPassword, bool* linkAccepted);
// True when the time of the periodic connection test has come; the next one is then
// due 120 s later. The test itself certifies through the procedures (TestDatabaseConnection,
// AccountProcedures.h), which stand on this layer.
bool DatabaseTestDue();
// After a failed test: releases the layer, starts it again (printing "error to init"
// every 200 ms while that fails, until the stop event), connects and prints
// "reconnect database".
void ReconnectDatabase();
// Sets the time of the next connection test to now + seconds.
void ScheduleDatabaseTest(int seconds);
// Closes the connection and releases the layer.
void ReleaseDatabase();
// True while a connection is open and has not failed.
bool DatabaseConnected();

// Runs a statement with bound text parameters; "1" when it affected (or reported) at
// least one row, "0" otherwise or on any failure. A statement that returns rows reports
// its count as the integer in its first column. Success postpones the next test by
// 120 s. A statement gets at most about 5 s; a connection that gives no answer in that
// time is closed (the next test reopens it).
std::string RunStatement(const char* sql, const std::vector<std::string>& params);
// As RunStatement, for a statement that returns a row: true on success, with the column
// texts of the first row returned in row (empty on failure).
bool RunRowStatement(const char* sql, const std::vector<std::string>& params,
                     std::vector<std::string>& row);
