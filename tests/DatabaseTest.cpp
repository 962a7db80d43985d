// The database connection against a real PostgreSQL: the count rule, the connection
// test and its reconnect, bounded failures (down, frozen, slow, unreachable), sharing
// one connection between threads, and no password on the console.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountProcedures.h"
#include "accounts/Database.h"
#include "foundation/Settings.h"
#include "support/Postgres.h"
#include "support/TestServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock does not follow changes of the system time, so the time limits below hold even if
// the clock is set during a run.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Points the process's database layer at server and connects.
::testing::AssertionResult ConnectTo(const PgServer& server) {
  // These settings belong to the whole process and outlast a test, which is why the tests here
  // connect through this helper first instead of relying on what an earlier one left.
  SetDatabaseSettings(server.Address().c_str(), server.user.c_str(), server.password.c_str());
  if (StartDatabase() != 0) return ::testing::AssertionFailure() << "StartDatabase failed";
  if (ConnectDatabase() != 0) return ::testing::AssertionFailure() << "ConnectDatabase failed";
  return ::testing::AssertionSuccess();
}

// The connection test account in the settings.
void SetTestAccount(const std::string& name, const std::string& password) {
  // name and password go into the settings text as they are, so neither may hold a line end.
  LoadSettingsFromText("[general]\nusefile = 0\n[DataLinkTest]\nusername = " + name +
                       "\npassword = " + password + "\n");
}

// Runs the connection test now and returns what it printed.
std::string RunConnectionTest() {
  // -1 puts the due time in the past; without it TestDatabaseConnection could return without
  // testing or printing. The output is captured from stdout, and googletest allows one such
  // capture at a time, so callers must not hold one of their own.
  ScheduleDatabaseTest(-1);
  ::testing::internal::CaptureStdout();
  TestDatabaseConnection();
  return ::testing::internal::GetCapturedStdout();
}

// The count is reduced to a flag: SELECT 7 gives "1", not "7", while 0, -3, text, NULL, no row and
// an SQL error all give "0".
TEST(Database, SuccessIsACountOfAtLeastOne) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  // A temporary table lives as long as its connection, so the cases need the same connection
  // throughout. "0" here does not mean failure: creating a table succeeds but yields no count.
  ASSERT_EQ(RunStatement("CREATE TEMP TABLE t (x integer)", {}), "0");  // no count at all
  struct Case {
    const char* sql;
    std::vector<std::string> params;
    const char* expected;
  } cases[] = {
      {"SELECT 1", {}, "1"},
      {"SELECT 7", {}, "1"},
      {"SELECT 0", {}, "0"},
      {"SELECT -3", {}, "0"},
      {"SELECT 'text'", {}, "0"},
      {"SELECT NULL::integer", {}, "0"},
      {"SELECT 1 WHERE false", {}, "0"},  // no row
      {"SELECT $1::integer", {"5"}, "1"},
      {"SELECT $1::integer", {"0"}, "0"},
      {"INSERT INTO t VALUES (1), (2)", {}, "1"},
      {"UPDATE t SET x = 3 WHERE false", {}, "0"},  // a command that changes no row
      {"UPDATE t SET x = 3", {}, "1"},
      {"DELETE FROM t WHERE x = $1::integer", {"99"}, "0"},
      {"SELECT no_such_function()", {}, "0"},
      {"this is not SQL", {}, "0"},
  };
  ::testing::internal::CaptureStderr();
  // The order matters: the INSERT puts in the two rows that the later UPDATE changes to 3, and so
  // the DELETE for 99 finds none.
  for (const Case& c : cases) EXPECT_EQ(RunStatement(c.sql, c.params), c.expected) << c.sql;
  std::string reports = ::testing::internal::GetCapturedStderr();
  // Failed statements are reported on stderr as the layer's error boxes.
  EXPECT_NE(reports.find("ICommand->Execute FAILED!!"), std::string::npos) << reports;
  // The connection survives failed statements.
  EXPECT_EQ(RunStatement("SELECT 1", {}), "1");
  EXPECT_EQ(RunStatement(nullptr, {}), "0");
}

TEST(Database, ConnectionTestRunsWhenDueAndSuccessPostponesIt) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  std::string name = UniqueAccountName("link");
  // The account must exist with this password, because the connection test passes only if it can
  // certify the account from the settings.
  ASSERT_EQ(Register(name.c_str(), "linkpw"), "1");
  SetTestAccount(name, "linkpw");

  EXPECT_EQ(RunConnectionTest(), "Connection is good\n");
  // Not due again for 120 s.
  ::testing::internal::CaptureStdout();
  TestDatabaseConnection();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  // A successful command pushes the due test back; a failed one does not.
  ScheduleDatabaseTest(-1);
  ASSERT_EQ(RunStatement("SELECT 1", {}), "1");
  ::testing::internal::CaptureStdout();
  // The test was overdue, but the successful SELECT 1 moved its time forward, so nothing is
  // printed.
  TestDatabaseConnection();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ScheduleDatabaseTest(-1);
  // The database runs this without error, yet a count of 0 is a failure to this layer, so the
  // overdue test stays due and prints below.
  ASSERT_EQ(RunStatement("SELECT 0", {}), "0");
  ::testing::internal::CaptureStdout();
  TestDatabaseConnection();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Connection is good\n");
}

TEST(Database, FailedConnectionTestReconnects) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  std::string name = UniqueAccountName("link");
  ASSERT_EQ(Register(name.c_str(), "rightpw"), "1");
  // The link itself is sound; only the account check fails. That is enough for the connection test
  // to replace the connection.
  SetTestAccount(name, "wrongpw");
  // A reconnect that works prints this line alone; one that fails prints the Initialize report
  // before it, as the outage tests show.
  EXPECT_EQ(RunConnectionTest(), "reconnect database\n");
  EXPECT_TRUE(DatabaseConnected());
  EXPECT_EQ(Certify(name.c_str(), "rightpw", "127.0.0.1"), "1");
}

TEST(Database, WithoutAConnectionEveryCallIsZeroAtOnce) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  ReleaseDatabase();
  EXPECT_FALSE(DatabaseConnected());
  Clock::time_point start = Clock::now();
  EXPECT_EQ(RunStatement("SELECT 1", {}), "0");
  EXPECT_EQ(Certify("anyone", "pw", "127.0.0.1"), "0");
  // One second leaves no room for waiting out a connect attempt: a call without a connection is
  // refused at once.
  EXPECT_LT(SecondsSince(start), 1.0);
  ASSERT_TRUE(ConnectTo(*server));
  EXPECT_EQ(RunStatement("SELECT 1", {}), "1");
}

TEST(Database, FailedConnectsAreBoundedAndNeverShowThePassword) {
  ZENTAK_NEED_POSTGRES(server);
  IdleListener silent;
  const std::string secret = "Zx9-secret-login-pw";
  struct Case {
    const char* what;
    std::string address;
  } cases[] = {
      {"nothing listens", "127.0.0.1:" + std::to_string(FreeLoopbackPort())},
      {"a peer that never answers", "127.0.0.1:" + std::to_string(silent.Port())},
      {"wrong login password", server->Address()},
  };
  for (const Case& c : cases) {
    // Only the settings change here; StartDatabase already ran in ConnectTo, and ConnectDatabase
    // picks up the new address and password.
    SetDatabaseSettings(c.address.c_str(), server->user.c_str(), secret.c_str());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Clock::time_point start = Clock::now();
    int result = ConnectDatabase();
    double seconds = SecondsSince(start);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, -1) << c.what;
    EXPECT_LT(seconds, 8.0) << c.what;
    EXPECT_EQ(out, "IDBInit->Initialize FAILED!!\n") << c.what;
    EXPECT_NE(err.find("IDBInit->Initialize FAILED!!"), std::string::npos) << c.what;
    EXPECT_EQ((out + err).find(secret), std::string::npos) << c.what << ": " << err;
    // The connection opened at the start of the test does not survive a failed connect, so
    // statements are refused, not sent over the old link.
    EXPECT_FALSE(DatabaseConnected()) << c.what;
    EXPECT_EQ(RunStatement("SELECT 1", {}), "0") << c.what;
  }
  // The settings still hold the wrong password, so the working ones are put back and shown to
  // connect.
  ASSERT_TRUE(ConnectTo(*server));
}

TEST(Database, StatementErrorsNeverShowTheValues) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  const std::string secret = "hunter2-not-a-number";
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The database's message for this quotes the value.
  EXPECT_EQ(RunStatement("SELECT $1::integer", {secret}), "0");
  // A password with bytes that are not GB2312.
  EXPECT_EQ(Certify("someone", ("\xff\xfe" + secret).c_str(), "127.0.0.1"), "0");
  std::string printed =
      ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  // Class 22 is SQL's data exception, here text that is no integer. The report carries this code,
  // which tells the cause without quoting the value.
  EXPECT_NE(printed.find("SQLSTATE 22"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
  // Searching for the first part as well catches a value that was printed cut short.
  EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
}

TEST(Database, StatementOverItsTimeIsCancelledAndTheConnectionStays) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  Clock::time_point start = Clock::now();
  ::testing::internal::CaptureStderr();
  // Had the sleep run to its end, the SELECT 1 would have given "1"; the "0" therefore comes from
  // the cancel.
  EXPECT_EQ(RunStatement("SELECT 1 FROM pg_sleep(30)", {}), "0");
  ::testing::internal::GetCapturedStderr();
  EXPECT_LT(SecondsSince(start), 6.0);
  EXPECT_TRUE(DatabaseConnected());
  EXPECT_EQ(RunStatement("SELECT 1", {}), "1");
}

TEST(Database, OneConnectionServesManyThreads) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back(UniqueAccountName("thr"));
    ASSERT_EQ(Register(names.back().c_str(), ("pw" + std::to_string(i)).c_str()), "1");
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is shared by
    // reference, which holds since the threads are joined before the function ends and names no
    // longer changes.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 25; ++k) {
        int i = (t + k) % 4;
        // Right and wrong passwords are mixed across threads so that an answer handed to the wrong
        // caller shows up. With t=1, k=2 the sum is 3: account 3 with "nope", expecting "0". With
        // k=3 it is 4: account 0 with "pw0", expecting "1".
        bool right = (t + k) % 3 != 0;
        std::string pw = right ? "pw" + std::to_string(i) : "nope";
        if (Certify(names[i].c_str(), pw.c_str(), "127.0.0.1") != (right ? "1" : "0")) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(DatabaseConnected());
}

// The server goes down under a live connection, then comes back.
TEST(DatabaseOutage, StoppedServerGivesZeroQuicklyAndTheTestReconnects) {
  ZENTAK_NEED_OWN_POSTGRES(cluster);
  ASSERT_TRUE(ConnectTo(cluster.Server()));
  std::string name = UniqueAccountName("down");
  ASSERT_EQ(Register(name.c_str(), "pw"), "1");
  SetTestAccount(name, "pw");
  ASSERT_EQ(Certify(name.c_str(), "pw", "127.0.0.1"), "1");

  ASSERT_TRUE(cluster.Stop());
  ::testing::internal::CaptureStderr();
  Clock::time_point start = Clock::now();
  EXPECT_EQ(Certify(name.c_str(), "pw", "127.0.0.1"), "0");
  // The second call meets a connection already found dead; the limit covers both together.
  EXPECT_EQ(Certify(name.c_str(), "pw", "127.0.0.1"), "0");
  EXPECT_LT(SecondsSince(start), 6.0);
  // The test finds it down and tries to reconnect, without success.
  start = Clock::now();
  std::string printed = RunConnectionTest();
  EXPECT_LT(SecondsSince(start), 8.0);
  ::testing::internal::GetCapturedStderr();
  // "reconnect database" is printed after the attempt and whatever its outcome, so it is no sign
  // of success.
  EXPECT_EQ(printed, "IDBInit->Initialize FAILED!!\nreconnect database\n");
  EXPECT_FALSE(DatabaseConnected());
  EXPECT_EQ(Certify(name.c_str(), "pw", "127.0.0.1"), "0");

  ASSERT_TRUE(cluster.Start());
  // Commands stay refused until the next test opens the connection again.
  EXPECT_EQ(Certify(name.c_str(), "pw", "127.0.0.1"), "0");
  EXPECT_EQ(RunConnectionTest(), "reconnect database\n");
  EXPECT_TRUE(DatabaseConnected());
  EXPECT_EQ(Certify(name.c_str(), "pw", "127.0.0.1"), "1");
  // The reconnect above did not itself check the account; this second run does, over the new
  // connection.
  EXPECT_EQ(RunConnectionTest(), "Connection is good\n");
}

// The server stops answering altogether (processes stopped): a command gives up at its
// deadline instead of holding the worker.
TEST(DatabaseOutage, FrozenServerGivesZeroWithinTheDeadline) {
  ZENTAK_NEED_OWN_POSTGRES(cluster);
  ASSERT_TRUE(ConnectTo(cluster.Server()));
  std::string name = UniqueAccountName("frz");
  ASSERT_EQ(Register(name.c_str(), "pw"), "1");
  SetTestAccount(name, "pw");

  // Unlike a stopped server, a frozen one does not close its connections, so no error arrives and
  // only the deadline ends the wait.
  ASSERT_TRUE(cluster.Freeze());
  ::testing::internal::CaptureStderr();
  Clock::time_point start = Clock::now();
  EXPECT_EQ(Certify(name.c_str(), "pw", "127.0.0.1"), "0");
  EXPECT_LT(SecondsSince(start), 6.0);
  // A statement cancelled by the server keeps its connection, but here no answer came at all, so
  // the connection is given up.
  EXPECT_FALSE(DatabaseConnected());
  start = Clock::now();
  EXPECT_EQ(RunConnectionTest(), "IDBInit->Initialize FAILED!!\nreconnect database\n");
  EXPECT_LT(SecondsSince(start), 8.0);
  ::testing::internal::GetCapturedStderr();

  cluster.Thaw();
  // Thawing alone does not bring the old connection back; the next connection test opens a new
  // one.
  EXPECT_EQ(RunConnectionTest(), "reconnect database\n");
  EXPECT_EQ(Certify(name.c_str(), "pw", "127.0.0.1"), "1");
}

}  // namespace
