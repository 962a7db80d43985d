// The account database connection over libpq.
//
// One PGconn serves every thread under the lock "DataSource": commands run one at a
// time and a reconnect waits for the running command. The connection is non-blocking
// and every wait on it is bounded, so a database that is down, stopped or frozen costs
// a caller a few seconds at most and yields "0".
#include "accounts/Database.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/Console.h"
#include "foundation/Metrics.h"
#include "foundation/NamedLock.h"
#include "foundation/Settings.h"
#include "foundation/StopEvent.h"
#include "foundation/TextCopy.h"

namespace {

constexpr int kTestIntervalSeconds = 120;
// libpq's own bound on opening a connection (per address tried).
constexpr const char* kConnectTimeoutSeconds = "3";
// The server cancels a statement after this; the client gives up a little later, for
// a server that cannot even do that.
constexpr const char* kStatementTimeoutOption = "-c statement_timeout=4000";
constexpr int kCommandDeadlineMs = 5000;

using Clock = std::chrono::steady_clock;

// Guarded by DataLock().
struct Connection {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  PGconn* conn = nullptr;
};

CNamedLock& DataLock() {
  static CNamedLock lock(LockFamily::kDatabase, "DataSource", kObjectLockBaseMs, 10);
  return lock;
}

Connection& Data() {
  static Connection connection;
  return connection;
}

std::atomic<time_t> g_nextTest{0};

// An outage: from the first failed call (or failed connect) until a connection opens
// again. While it lasts, RepairDatabase reconnects with back-off.
constexpr int kRetryLimitSeconds = 30;
std::atomic<bool> g_outage{false};
std::atomic<time_t> g_nextRetry{0};
std::atomic<int> g_retryGap{1};
// Set by the first connect attempt of the process: every later success is a reconnect.
std::atomic<bool> g_triedOnce{false};

// Starts an outage unless one is on. A command that finds the database gone prints the
// outage's one console line (a failed connect has printed its own).
void MarkOutage(const char* why, bool say) {
  metrics::Add(metrics::Get().databaseErrors);
  if (g_outage.exchange(true)) return;
  g_retryGap.store(1);
  g_nextRetry.store(std::time(nullptr));
  if (!say) return;
  ConsoleLine((std::string("database unreachable (") + why +
               "): logons and registrations answer \"service unavailable\"; reconnecting now, "
               "then with back-off up to " +
               std::to_string(kRetryLimitSeconds) + " s\n")
                  .c_str());
}

std::string Limit(const char* text, size_t bytes) {
  if (!text) return std::string();
  return std::string(text, strnlen(text, bytes));
}

// Splits "host", "host:port" or "[v6-address]:port".
void SplitHostPort(const std::string& text, std::string& host, std::string& port) {
  host = text;
  port.clear();
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    return;
  }
  size_t colon = text.find(':');
  if (colon != std::string::npos && text.find(':', colon + 1) == std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
}

// The database layer's error report: the caption, then the source and description.
// libpq's texts name hosts, ports and users, never a password.
void Report(const char* caption, const char* description) {
  std::string text = description && *description ? description : "No Error Description";
  if (text.back() != '\n') text += '\n';
  std::fprintf(stderr, "%s\nError Source: PostgreSQL\nError Description: %s", caption,
               text.c_str());
  std::fflush(stderr);
}

// Reports a failed statement. Data errors (SQLSTATE class 22, such as a byte sequence
// that is not GB2312) quote the offending value, which may be a password: for those
// only the code is shown.
void ReportResult(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  std::string text = "SQLSTATE ";
  text += state ? state : "?????";
  if (!(state && std::strncmp(state, "22", 2) == 0) && primary) {
    text += ": ";
    text += primary;
  }
  Report("ICommand->Execute FAILED!!", text.c_str());
}

void Close(Connection& data) {
  if (data.conn) PQfinish(data.conn);
  data.conn = nullptr;
}

// Waits until the connection's socket is ready for events, or the deadline passes.
// Returns the ready events, 0 on timeout, -1 on failure.
int WaitSocket(PGconn* conn, short events, Clock::time_point deadline) {
  int fd = PQsocket(conn);
  if (fd < 0) return -1;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// The count a result reports: affected rows of a command, or the integer in the first
// column of a statement that returns rows. -1 for anything else.
long ResultCount(const PGresult* result) {
  switch (PQresultStatus(result)) {
    case PGRES_COMMAND_OK: {
      const char* tuples = PQcmdTuples(const_cast<PGresult*>(result));
      return *tuples ? std::strtol(tuples, nullptr, 10) : -1;
    }
    case PGRES_TUPLES_OK: {
      if (PQntuples(result) < 1 || PQnfields(result) < 1 || PQgetisnull(result, 0, 0)) return -1;
      const char* value = PQgetvalue(result, 0, 0);
      char* end = nullptr;
      long count = std::strtol(value, &end, 10);
      return end != value && *end == '\0' ? count : -1;
    }
    default:
      return -1;
  }
}

// Runs one statement on the open connection. REQUIRES: DataLock() held. True when the
// statement reported a count of at least one; row, when given, gets the column texts of
// the first row returned. A connection that gives no answer before the deadline is
// closed: its state is unknown, and the next test reopens it.
bool ExecuteCommand(Connection& data, const char* sql, const std::vector<std::string>& params,
                    std::vector<std::string>* row = nullptr) {
  PGconn* conn = data.conn;
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    MarkOutage("no connection", true);
    return false;
  }
  // Results of an earlier statement never stay behind (see below), so the next one
  // read belongs to this statement.
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const std::string& p : params) values.push_back(p.c_str());
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCommandDeadlineMs);

  if (!PQsendQueryParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                         nullptr, nullptr, 0)) {
    Report("ICommand->Execute FAILED!!", PQerrorMessage(conn));
    Close(data);
    MarkOutage("the command could not be sent", true);
    return false;
  }
  for (;;) {
    int flushed = PQflush(conn);
    if (flushed == 0) break;
    int ready = flushed < 0 ? -1 : WaitSocket(conn, POLLOUT | POLLIN, deadline);
    if (ready <= 0 || ((ready & POLLIN) && !PQconsumeInput(conn))) {
      Report("ICommand->Execute FAILED!!", ready == 0 ? "no answer in time" : PQerrorMessage(conn));
      Close(data);
      MarkOutage(ready == 0 ? "no answer in time" : "connection lost", true);
      return false;
    }
  }

  long count = -1;
  bool failed = false;
  for (;;) {
    while (PQisBusy(conn)) {
      int ready = WaitSocket(conn, POLLIN, deadline);
      if (ready <= 0 || !PQconsumeInput(conn)) {
        // After an error result the connection's message also holds that error, which
        // may quote a value.
        Report("ICommand->Execute FAILED!!", ready == 0 ? "no answer in time"
                                             : failed   ? "connection lost"
                                                        : PQerrorMessage(conn));
        Close(data);
        MarkOutage(ready == 0 ? "no answer in time" : "connection lost", true);
        return false;
      }
    }
    PGresult* result = PQgetResult(conn);
    if (!result) break;
    ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
      long n = ResultCount(result);
      if (n > count) count = n;
      if (row && status == PGRES_TUPLES_OK && PQntuples(result) > 0 && row->empty())
        for (int i = 0; i < PQnfields(result); ++i) row->push_back(PQgetvalue(result, 0, i));
    } else {
      ReportResult(result);
      metrics::Add(metrics::Get().databaseErrors);
      failed = true;
    }
    PQclear(result);
  }
  // A server that shuts down answers with an error and then closes the connection.
  if (PQstatus(conn) != CONNECTION_OK) {
    Close(data);
    MarkOutage("connection lost", true);
    return false;
  }
  return !failed && count >= 1;
}

// Opens a blocking connection with the settings in data and the server options every
// connection gets; the caller tests its status. nullptr when libpq has no memory.
PGconn* OpenConnection(const Connection& data) {
  std::vector<const char*> keys;
  std::vector<const char*> values;
  // An empty value is left out, so libpq's default applies.
  auto add = [&](const char* key, const char* value) {
    if (*value == '\0') return;
    keys.push_back(key);
    values.push_back(value);
  };
  add("host", data.host.c_str());
  add("port", data.port.c_str());
  add("user", data.user.c_str());
  add("password", data.password.c_str());
  add("connect_timeout", kConnectTimeoutSeconds);
  add("client_encoding", "EUC_CN");
  add("options", kStatementTimeoutOption);
  add("keepalives", "1");
  add("keepalives_idle", "60");
  add("keepalives_interval", "10");
  add("keepalives_count", "3");
  add("tcp_user_timeout", "5000");
  add("application_name", "zentakchatky");
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return PQconnectdbParams(keys.data(), values.data(), 0);
}

}  // namespace

void SetDatabaseSettings(const char* database, const char* userName, const char* password) {
  CLockGuard guard(DataLock());
  if (!guard) return;
  Connection& data = Data();
  SplitHostPort(Limit(database, 31), data.host, data.port);
  data.user = Limit(userName, 255);
  data.password = Limit(password, 255);
}

int StartDatabase() { return PQisthreadsafe() ? 0 : -1; }

namespace {
// Opens the shared connection (closing any earlier one). On failure a loud connect
// reports it ("IDBInit->Initialize FAILED!!" on the console, the reason on stderr);
// a quiet one (the outage's retries) says nothing. Either way a failure starts an
// outage and a success ends it.
bool Connect(bool loud) {
  bool connected = false;
  std::string why;
  try {
    CLockGuard guard(DataLock());
    if (!guard) return false;
    Connection& data = Data();
    Close(data);
    PGconn* conn = OpenConnection(data);
    if (conn && PQstatus(conn) == CONNECTION_OK && PQsetnonblocking(conn, 1) == 0) {
      data.conn = conn;
      connected = true;
    } else {
      if (loud)
        Report("IDBInit->Initialize FAILED!!", conn ? PQerrorMessage(conn) : "out of memory");
      if (conn) PQfinish(conn);
    }
  } catch (...) {
    std::printf("catch in db_connect\n");
  }
  bool retried = g_triedOnce.exchange(true);
  if (connected) {
    g_outage.store(false);
    if (retried) metrics::Add(metrics::Get().databaseReconnects);
    return true;
  }
  MarkOutage("", false);
  return false;
}
}  // namespace

int ConnectDatabase() {
  if (Connect(true)) return 0;
  ConsoleLine("IDBInit->Initialize FAILED!!\n");
  WaitForStop(500);
  return -1;
}

void RepairDatabase() {
  if (!g_outage.load() || std::time(nullptr) < g_nextRetry.load()) return;
  if (Connect(false)) {
    ScheduleDatabaseTest(kTestIntervalSeconds);
    ConsoleLine("reconnect database\n");
    return;
  }
  int gap = std::min(g_retryGap.load() * 2, kRetryLimitSeconds);
  g_retryGap.store(gap);
  g_nextRetry.store(std::time(nullptr) + gap);
}

bool DatabaseUnreachable() { return g_outage.load(); }

std::string ProbeDatabase(const char* database, const char* userName, const char* password,
                          const char* linkUser, const char* linkPassword, bool* linkAccepted) {
  Connection data;
  SplitHostPort(Limit(database, 31), data.host, data.port);
  data.user = Limit(userName, 255);
  data.password = Limit(password, 255);
  PGconn* conn = OpenConnection(data);
  if (conn == nullptr) return "out of memory";
  std::string why;
  if (PQstatus(conn) != CONNECTION_OK) {
    why = PQerrorMessage(conn);
  } else {
    std::string user = CutToBytes(linkUser, 30), pw = CutToBytes(linkPassword, 30);
    const char* values[] = {user.c_str(), pw.c_str(), "test-connect"};
    PGresult* result = PQexecParams(conn, "SELECT \"Certify\"($1, $2, $3)", 3, nullptr, values,
                                    nullptr, nullptr, 0);
    if (PQresultStatus(result) == PGRES_TUPLES_OK || PQresultStatus(result) == PGRES_COMMAND_OK) {
      if (linkAccepted) *linkAccepted = ResultCount(result) >= 1;
    } else {
      const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
      why = std::string("the account procedures do not run: ") + (primary ? primary : "?");
    }
    PQclear(result);
  }
  PQfinish(conn);
  while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
  return why;
}

bool DatabaseTestDue() {
  if (std::time(nullptr) < g_nextTest.load()) return false;
  ScheduleDatabaseTest(kTestIntervalSeconds);
  return true;
}

void ReconnectDatabase() {
  ReleaseDatabase();
  while (StartDatabase() != 0) {
    ConsoleLine("error to init\n");
    if (WaitForStop(200)) break;
  }
  ConnectDatabase();
  ConsoleLine("reconnect database\n");
}

void ScheduleDatabaseTest(int seconds) { g_nextTest.store(std::time(nullptr) + seconds); }

void ReleaseDatabase() {
  CLockGuard guard(DataLock());
  if (!guard) return;
  Close(Data());
}

bool DatabaseConnected() {
  CLockGuard guard(DataLock());
  if (!guard) return false;
  const Connection& data = Data();
  return data.conn && PQstatus(data.conn) == CONNECTION_OK;
}

std::string RunStatement(const char* sql, const std::vector<std::string>& params) {
  std::vector<std::string> unused;
  return RunRowStatement(sql, params, unused) ? "1" : "0";
}

bool RunRowStatement(const char* sql, const std::vector<std::string>& params,
                     std::vector<std::string>& row) {
  row.clear();
  try {
    if (!sql) return false;
    bool succeeded = false;
    {
      CLockGuard guard(DataLock());
      if (!guard) return false;
      succeeded = ExecuteCommand(Data(), sql, params, &row);
    }
    if (succeeded) {
      ScheduleDatabaseTest(kTestIntervalSeconds);
      return true;
    }
  } catch (...) {
    CatchLine("java execquery");
  }
  row.clear();
  return false;
}
