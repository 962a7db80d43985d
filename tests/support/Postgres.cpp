/*
 * Gets tests a PostgreSQL server and a way to look into it. Clusters are created, stopped and
 * destroyed by a shell script, which reports the address through an env file in the cluster's
 * directory. The shared server is settled once per process, from the environment or as a new
 * cluster, while PgCluster owns one that a test may stop or freeze. PgSession connects to either
 * through libpq, and UniqueAccountName keeps tests on a common server from colliding.
 */
#include "support/Postgres.h"

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

const std::string kScript = std::string(ZENTAK_SOURCE_DIR) + "/scripts/postgres-test.sh";

// Makes text one shell word. A single quote closes the quoting, adds an escaped quote and reopens
// it: it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the script with arguments; returns its exit status and fills output (stdout and
// stderr together).
int RunScript(const std::string& arguments, std::string& output) {
  std::string command = Quote(kScript) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  // A script ended by a signal has no exit status and gives -1, the same as a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A variable set to the empty string counts as unset, here and so for the callers' checks.
const char* Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// Reads DIR/env (KEY=value lines) into server.
bool ReadEnvFile(const std::string& path, PgServer& server) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Splits at the first '=', so a password may itself contain one.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "ZENTAK_PG_HOST") server.host = value;
    if (key == "ZENTAK_PG_PORT") server.port = std::atoi(value.c_str());
    if (key == "ZENTAK_PG_USER") server.user = value;
    if (key == "ZENTAK_PG_PASSWORD") server.password = value;
  }
  return server.port > 0 && !server.user.empty();
}

// Makes a cluster in a new temporary directory; the script's watcher removes it should
// this process die without destroying it.
bool CreateCluster(std::string& dir, PgServer& server, std::string& error) {
  char pattern[] = "/tmp/zentak-pg-XXXXXX";
  if (!mkdtemp(pattern)) {
    error = "mkdtemp failed";
    return false;
  }
  dir = pattern;
  std::string output;
  // The script gets this process's PID so that its watcher knows whose end to wait for.
  int status = RunScript("start " + Quote(dir) + " " + std::to_string(getpid()), output);
  if (status != 0 || !ReadEnvFile(dir + "/env", server)) {
    error = "scripts/postgres-test.sh start failed (" + std::to_string(status) + "): " + output;
    std::string ignored;
    RunScript("destroy " + Quote(dir), ignored);
    // ReadEnvFile may have set the port before failing, and PgCluster::Ok looks at the port alone,
    // so a half-filled server is reset.
    server = PgServer();
    return false;
  }
  return true;
}

struct Shared {
  std::once_flag once;
  std::unique_ptr<PgServer> server;
  std::string dir;
  std::string error;
};

Shared& TheShared() {
  // Never deleted, so the atexit handler can still use it whatever the order in which static
  // objects are destroyed.
  static Shared* shared = new Shared;  // lives until exit; its cluster goes at exit
  return *shared;
}

void DestroySharedCluster() {
  Shared& shared = TheShared();
  if (shared.dir.empty()) return;
  std::string ignored;
  RunScript("destroy " + Quote(shared.dir), ignored);
}

// Digits come out lowest first and are inserted at the front: 37 gives 1, then 1, so "11". The do
// loop makes 0 come out as "0" rather than empty.
std::string Base36(unsigned long value) {
  std::string out;
  do {
    out.insert(out.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36]);
    value /= 36;
  } while (value);
  return out;
}

}  // namespace

bool PostgresInstalled() {
  std::string ignored;
  // The script runs on the first call only; later calls return the stored answer.
  static const bool installed = RunScript("bindir", ignored) == 0;
  return installed;
}

bool PostgresRequired() { return Env("ZENTAK_REQUIRE_PG") != nullptr; }

bool PostgresMaySkip() {
  return !Env("ZENTAK_PG_PORT") && !PostgresRequired() && !PostgresInstalled();
}

const PgServer* SharedPostgres(std::string* why) {
  Shared& shared = TheShared();
  // The outcome is kept for the whole process, failure included: later callers get the same server
  // or the same error without another attempt.
  std::call_once(shared.once, [&shared] {
    if (const char* port = Env("ZENTAK_PG_PORT")) {
      auto server = std::make_unique<PgServer>();
      if (const char* host = Env("ZENTAK_PG_HOST")) server->host = host;
      // atoi gives 0 for text that is no number, which the check below turns into an error.
      server->port = std::atoi(port);
      if (const char* user = Env("ZENTAK_PG_USER")) server->user = user;
      if (const char* password = Env("ZENTAK_PG_PASSWORD")) server->password = password;
      if (server->port > 0)
        shared.server = std::move(server);
      else
        shared.error = "ZENTAK_PG_PORT is not a port";
      return;
    }
    if (!PostgresInstalled()) {
      shared.error = "PostgreSQL's server programs are not installed";
      return;
    }
    auto server = std::make_unique<PgServer>();
    if (CreateCluster(shared.dir, *server, shared.error)) {
      shared.server = std::move(server);
      std::atexit(DestroySharedCluster);
    } else {
      // CreateCluster has already had the script destroy what it made, so no directory is left to
      // remember.
      shared.dir.clear();
    }
  });
  if (!shared.server && why) *why = shared.error;
  return shared.server.get();
}

PgCluster::PgCluster() {
  if (!PostgresInstalled()) {
    error_ = "PostgreSQL's server programs are not installed";
    return;
  }
  if (!CreateCluster(dir_, server_, error_)) dir_.clear();
}

PgCluster::~PgCluster() {
  // A process held by SIGSTOP does not act on an ordinary termination signal until it is
  // continued, so thawing comes before the script's shutdown.
  Thaw();
  if (dir_.empty()) return;
  std::string ignored;
  RunScript("destroy " + Quote(dir_), ignored);
}

bool PgCluster::Stop() {
  std::string output;
  return !dir_.empty() && RunScript("stop " + Quote(dir_), output) == 0;
}

bool PgCluster::Start() {
  std::string output;
  // Without a PID argument, unlike the first start. The env file is not read again, so server_
  // keeps the address from creation.
  return !dir_.empty() && RunScript("start " + Quote(dir_), output) == 0;
}

bool PgCluster::Freeze() {
  std::ifstream pidFile(dir_ + "/data/postmaster.pid");
  int postmaster = 0;
  // The first line of postmaster.pid is the postmaster's PID.
  if (!(pidFile >> postmaster) || postmaster <= 0) return false;
  // The postmaster and its children (found by their parent in /proc/PID/stat).
  std::vector<int> pids{postmaster};
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      // The command name in parentheses may itself hold spaces or parentheses, so parsing starts
      // after the last ')'. From "4242 (postgres) S 4200" it reads state S and parent 4200.
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state;
      int parent = 0;
      rest >> state >> parent;
      if (parent == postmaster) pids.push_back(pid);
    }
    closedir(proc);
  }
  // The postmaster is first in the list, so it can fork no more children while the rest are
  // stopped. Only PIDs that took the signal are kept for Thaw.
  for (int pid : pids)
    if (kill(pid, SIGSTOP) == 0) frozen_.push_back(pid);
  return !frozen_.empty();
}

void PgCluster::Thaw() {
  for (int pid : frozen_) kill(pid, SIGCONT);
  // Emptied so that the destructor's Thaw does not signal PIDs that may belong to other processes
  // by then.
  frozen_.clear();
}

PgSession::PgSession(const PgServer& server) {
  std::string port = std::to_string(server.port);
  // Keys and values pair up by position, both ending in nullptr. The user name also serves as the
  // database name.
  const char* keys[] = {
      "host", "port", "user", "password", "dbname", "connect_timeout", "client_encoding", nullptr};
  const char* values[] = {server.host.c_str(),
                          port.c_str(),
                          server.user.c_str(),
                          server.password.c_str(),
                          server.user.c_str(),
                          "5",
                          "EUC_CN",
                          nullptr};
  conn_ = PQconnectdbParams(keys, values, 0);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
    error_ = conn_ ? PQerrorMessage(conn_) : "out of memory";
}

PgSession::~PgSession() {
  // libpq wants PQfinish even for a connection that failed, to free its memory.
  if (conn_) PQfinish(conn_);
}

bool PgSession::Ok() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

std::string PgSession::Error() const { return error_; }

std::vector<std::vector<std::string>> PgSession::Query(const std::string& sql,
                                                       const std::vector<std::string>& params) {
  std::vector<std::vector<std::string>> rows;
  if (!Ok()) return rows;
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  // Parameters travel as text for $1, $2 and so on, with their types left to the server, and
  // results come back as text. The pointers in values borrow from params, which outlives the call.
  PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                  values.data(), nullptr, nullptr, 0);
  ExecStatusType status = PQresultStatus(result);
  if (status == PGRES_TUPLES_OK) {
    for (int r = 0; r < PQntuples(result); ++r) {
      std::vector<std::string> row;
      for (int c = 0; c < PQnfields(result); ++c)
        row.emplace_back(PQgetvalue(result, r, c), PQgetlength(result, r, c));
      rows.push_back(std::move(row));
    }
  } else if (status != PGRES_COMMAND_OK) {
    // Stays set after a later statement succeeds, so Error() tells of the latest failure, not of
    // the latest statement.
    error_ = PQresultErrorMessage(result);
  }
  PQclear(result);
  return rows;
}

// An empty result, a failed statement, a NULL and an empty text all give "".
std::string PgSession::Value(const std::string& sql, const std::vector<std::string>& params) {
  auto rows = Query(sql, params);
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

std::string UniqueAccountName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  static const std::string tag =
      Base36(static_cast<unsigned long>(getpid())) +
      Base36(static_cast<unsigned long>(std::time(nullptr)) % (36UL * 36 * 36 * 36));
  // The prefix is cut to 8 bytes, the time part takes at most 4 digits and the counter at most 2,
  // which allows 1296 names per process and prefix.
  return prefix.substr(0, 8) + tag + Base36(counter++ % (36 * 36));
}
