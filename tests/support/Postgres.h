// Test support for the account database: PostgreSQL servers with the account schema
// loaded (scripts/postgres-test.sh), and a direct session to look at what a test did.
//
// Tests that need PostgreSQL start with ZENTAK_NEED_POSTGRES(server). They are skipped
// only when PostgreSQL's server programs are not installed and ZENTAK_REQUIRE_PG is
// unset (CI sets it, so CI fails instead); any other failure to get a server fails.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

struct PgServer {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string user;
  std::string password;
  // "host:port", as [DataSource] Database takes it.
  std::string Address() const { return host + ":" + std::to_string(port); }
};

// True when PostgreSQL's server programs are installed.
bool PostgresInstalled();
// True when ZENTAK_REQUIRE_PG is set (not empty): no test may skip for want of it.
bool PostgresRequired();
// True when a test of the shared server may skip: PostgreSQL is not installed, it is not
// required, and ZENTAK_PG_PORT names no server.
bool PostgresMaySkip();

// The server shared by the tests of this process: the one named by ZENTAK_PG_PORT
// (with ZENTAK_PG_HOST, default 127.0.0.1, ZENTAK_PG_USER and ZENTAK_PG_PASSWORD; the
// schema must be loaded there), else a throwaway cluster made on first use and removed
// when the process ends. nullptr when there is none; *why then says why.
const PgServer* SharedPostgres(std::string* why);

// A throwaway cluster of one test's own, for tests that stop, freeze and restart the
// server. Destroyed with the object.
class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool Ok() const { return server_.port > 0; }
  const std::string& Error() const { return error_; }
  const PgServer& Server() const { return server_; }
  // Fast shutdown; the data stays.
  bool Stop();
  // Starts it again on the same port.
  bool Start();
  // Stops (SIGSTOP) every process of the server, so it answers nothing; Thaw resumes.
  bool Freeze();
  void Thaw();

 private:
  std::string dir_;
  std::string error_;
  PgServer server_;
  std::vector<int> frozen_;
};

// A direct connection (client_encoding EUC_CN, like the server's) for checking tables.
class PgSession {
 public:
  explicit PgSession(const PgServer& server);
  ~PgSession();
  PgSession(const PgSession&) = delete;
  PgSession& operator=(const PgSession&) = delete;

  bool Ok() const;
  std::string Error() const;
  // The rows of the statement's result, each row its column texts (NULL as "").
  // Empty on failure (Error() then says why).
  std::vector<std::vector<std::string>> Query(const std::string& sql,
                                              const std::vector<std::string>& params = {});
  // The first column of the first row, or "" when there is none.
  std::string Value(const std::string& sql, const std::vector<std::string>& params = {});

 private:
  PGconn* conn_ = nullptr;
  std::string error_;
};

// An account name that no other test of any process uses: prefix, then a short base-36
// tag of the process and a counter. At most 20 bytes for a prefix of at most 8.
std::string UniqueAccountName(const std::string& prefix);

// Declares `const PgServer* var` as the shared server, or skips or fails the test.
#define ZENTAK_NEED_POSTGRES(var)                     \
  std::string var##_why;                              \
  const PgServer* var = SharedPostgres(&var##_why);   \
  if (!var) {                                         \
    if (PostgresMaySkip()) GTEST_SKIP() << var##_why; \
    FAIL() << var##_why;                              \
  }

// The same for a cluster of the test's own: `PgCluster var` that is Ok().
#define ZENTAK_NEED_OWN_POSTGRES(var)                                 \
  if (!PostgresInstalled() && !PostgresRequired())                    \
    GTEST_SKIP() << "PostgreSQL's server programs are not installed"; \
  PgCluster var;                                                      \
  if (!var.Ok()) FAIL() << var.Error();
