// The account procedures against a real PostgreSQL with the shipped schema: what each
// answers, what it stores, and hostile values that must stay data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "accounts/AccountHint.h"
#include "accounts/AccountProcedures.h"
#include "accounts/Database.h"
#include "support/Postgres.h"

namespace {

::testing::AssertionResult ConnectTo(const PgServer& server) {
  // The procedures take no connection argument, so they work on whatever this sets up. The
  // settings go in before the start, and the connect is tried only once the start has answered 0.
  SetDatabaseSettings(server.Address().c_str(), server.user.c_str(), server.password.c_str());
  if (StartDatabase() != 0 || ConnectDatabase() != 0)
    return ::testing::AssertionFailure() << "no connection";
  return ::testing::AssertionSuccess();
}

// The limit counts bytes, and a Chinese character here takes two. 大家好 is 6 bytes and fits a limit
// of 6; at 5 the cut would fall inside 好, so it moves back to byte 4 and leaves 大家. A null text
// comes back as an empty string.
TEST(CutToBytes, KeepsWholeCharacters) {
  struct Case {
    const char* text;
    size_t limit;
    std::string expected;
  } cases[] =
      {
          {nullptr, 30, ""},
          {"", 30, ""},
          {"abc", 30, "abc"},
          {"abcdef", 3, "abc"},
          {"大家好", 6, "大家好"},
          {"大家好", 5, "大家"},  // the third character would be cut in half
          {"a大家", 2, "a"},
          {"a大家", 3, "a大"},
          {"\xb4", 30, "\xb4"},  // a lone lead byte inside the limit stays
      };
  for (const Case& c : cases)
    EXPECT_EQ(CutToBytes(c.text, c.limit), c.expected)
        << (c.text ? c.text : "(null)") << " " << c.limit;
}

// The steps build on one account and depend on their order: pw1 holds until the one ModifyPW that
// answers "1", and the Certify calls on both sides of it show which password counts.
TEST(AccountProcedures, RegisterCertifyCheckAndModify) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  PgSession db(*server);
  ASSERT_TRUE(db.Ok()) << db.Error();
  // Register refuses a name that exists, so a fixed name would fail on a database that still holds
  // it from an earlier run.
  const std::string name = UniqueAccountName("acct");
  const char* n = name.c_str();

  // After name and password come email, kind, real name, sex, birth date, card type and card
  // number, the order in which the query below reads them back.
  ASSERT_EQ(Register(n, "pw1", "a@b.cn", "2", "张三", "男", "19991231", "身份证", "110105"), "1");
  auto rows = db.Query(
      "SELECT email, kind, real_name, sex, birth_date, card_type, card_number, password_hash "
      "FROM accounts WHERE name = $1",
      {name});
  // An assert, because rows[0] below must not be indexed on an empty result.
  ASSERT_EQ(rows.size(), 1u);
  // The hash is salted and can't be predicted, so the last column is compared with itself here and
  // looked at separately below.
  EXPECT_EQ(rows[0], (std::vector<std::string>{"a@b.cn", "2", "张三", "男", "19991231", "身份证",
                                               "110105", rows[0][7]}));
  const std::string hash = rows[0][7];
  EXPECT_EQ(hash.compare(0, 4, "$2a$"), 0) << "a bcrypt hash, not the password: " << hash;

  // An existing name is refused and keeps its password.
  EXPECT_EQ(Register(n, "other"), "0");
  // Each bcrypt hash gets a new salt, so an equal hash shows the column was not written at all,
  // not even with the same password.
  EXPECT_EQ(db.Value("SELECT password_hash FROM accounts WHERE name = $1", {name}), hash);

  struct Certification {
    std::string name;
    const char* password;
    const char* expected;
  } checks[] = {
      {name, "pw1", "1"}, {name, "PW1", "0"},  // case matters
      {name, "pw", "0"},  {name, "", "0"},    {name + "x", "pw1", "0"}, {"", "pw1", "0"},
  };
  for (const Certification& c : checks)
    EXPECT_EQ(Certify(c.name.c_str(), c.password, "10.1.2.3"), c.expected)
        << c.name << "/" << c.password;
  // The third argument of Certify is what ends up in last_address.
  EXPECT_EQ(db.Value("SELECT last_address FROM accounts WHERE name = $1", {name}), "10.1.2.3");

  EXPECT_EQ(CheckUser(n), "1");
  EXPECT_EQ(CheckUser((name + "x").c_str()), "0");
  EXPECT_EQ(CheckUser(""), "0");

  // Three refusals for three reasons: a wrong old password, an empty new one and an unknown name.
  // The Certify with pw1 that follows shows that none of them changed the account.
  EXPECT_EQ(ModifyPW(n, "wrong", "pw2"), "0");
  EXPECT_EQ(ModifyPW(n, "pw1", ""), "0");  // no empty password
  EXPECT_EQ(ModifyPW((name + "x").c_str(), "pw1", "pw2"), "0");
  EXPECT_EQ(Certify(n, "pw1", "127.0.0.1"), "1");
  EXPECT_EQ(ModifyPW(n, "pw1", "pw2"), "1");
  EXPECT_EQ(Certify(n, "pw1", "127.0.0.1"), "0");
  EXPECT_EQ(Certify(n, "pw2", "127.0.0.1"), "1");

  EXPECT_EQ(Register("", "pw"), "0");
  // A new name, so that the refusal can come from the empty password alone and not from a name
  // already taken.
  EXPECT_EQ(Register(UniqueAccountName("acct").c_str(), ""), "0");
}

TEST(AccountProcedures, ValuesAreCutToTheirLimits) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  PgSession db(*server);
  ASSERT_TRUE(db.Ok()) << db.Error();
  // With 40 letters added, the name passes the 30 byte limit however long the unique part is.
  const std::string name = UniqueAccountName("cut") + std::string(40, 'n');
  // 37 bytes, of which the first 30 count; IGNORED falls off.
  const std::string password = std::string(30, 'p') + "IGNORED";
  // 58 bytes against a limit of 50, so what is stored is the run of e without the domain.
  const std::string email = std::string(50, 'e') + "@cut.off";
  // The birth date has 10 characters and is kept whole, while the card type has 13 and loses its
  // last three, abc.
  ASSERT_EQ(Register(name.c_str(), password.c_str(), email.c_str(), "2", "", "", "1999123199",
                     "0123456789abc", ""),
            "1");
  // The row is stored under the first 30 bytes, so a query with the long name would find nothing.
  const std::string stored = name.substr(0, 30);
  auto rows =
      db.Query("SELECT email, birth_date, card_type FROM accounts WHERE name = $1", {stored});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{email.substr(0, 50), "1999123199", "0123456789"}));
  // Every later call cuts the same way, so the long forms still match.
  EXPECT_EQ(Certify(name.c_str(), password.c_str(), "127.0.0.1"), "1");
  // The other direction: a caller who sends the cut forms reaches the same account as one who
  // sends the long ones.
  EXPECT_EQ(Certify(stored.c_str(), password.substr(0, 30).c_str(), "127.0.0.1"), "1");
  EXPECT_EQ(CheckUser(name.c_str()), "1");
}

TEST(AccountProcedures, HostileValuesStayData) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  PgSession db(*server);
  ASSERT_TRUE(db.Ok()) << db.Error();

  // Another account, whose row must come through untouched.
  const std::string bystander = UniqueAccountName("by");
  ASSERT_EQ(Register(bystander.c_str(), "bystanderpw"), "1");
  // The whole row is kept, so a change to any column shows in the comparison at the end.
  const auto before = db.Query("SELECT * FROM accounts WHERE name = $1", {bystander});
  ASSERT_EQ(before.size(), 1u);

  // Every hostile name starts with prefix, so its rows can be counted.
  const std::string prefix = UniqueAccountName("h");
  struct Case {
    std::string value;
    bool storable;  // false: not GB2312, the database refuses it
  } cases[] = {
      {"a'b", true},
      {"x'); DROP TABLE accounts; --", true},
      {"' OR '1'='1", true},
      {"\\'; DELETE FROM accounts; --", true},
      {"; UPDATE accounts SET password_hash = ''", true},
      {"$1 $2 %s %n \\x00", true},
      {"\"quoted\"\\", true},
      {"张三★大家", true},
      {std::string(60, 'L'), true},
      {"\x80\x81\xff\x01", false},
      {"ok\xa1", false},  // a half character at the end
  };
  int stored = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The letter, a to k by position, keeps the names apart even where the 30 byte cut drops the
    // end of the value.
    const std::string name = prefix + static_cast<char>('a' + i) + c.value;
    const std::string password = c.value;
    const char* want = c.storable ? "1" : "0";
    ::testing::internal::CaptureStderr();
    // The value goes into every text field but the kind, so each parameter of the procedure meets
    // it once. A value the database can't store makes the registration answer "0", and the calls
    // after it then find no account.
    EXPECT_EQ(Register(name.c_str(), password.c_str(), c.value.c_str(), "2", c.value.c_str(),
                       c.value.c_str(), c.value.c_str(), c.value.c_str(), c.value.c_str()),
              want)
        << c.value;
    EXPECT_EQ(Certify(name.c_str(), password.c_str(), c.value.c_str()), want) << c.value;
    EXPECT_EQ(CheckUser(name.c_str()), want) << c.value;
    // The longer password is cut too: 60 L and a 2 become the same 30 L as before, so for that
    // case the change sets the old password again and the next Certify still answers "1".
    EXPECT_EQ(ModifyPW(name.c_str(), password.c_str(), (c.value + "2").c_str()), want) << c.value;
    EXPECT_EQ(Certify(name.c_str(), (c.value + "2").c_str(), "127.0.0.1"), want) << c.value;
    ::testing::internal::GetCapturedStderr();
    // A refused value has no row to look at; its part was the five answers above.
    if (!c.storable) continue;
    ++stored;
    // Stored exactly as given (cut to 30 bytes), in its own row only.
    auto rows = db.Query("SELECT name, email FROM accounts WHERE name = $1",
                         {CutToBytes(name.c_str(), 30)});
    ASSERT_EQ(rows.size(), 1u) << c.value;
    // The email has its own limit: of the 60 L the name and password keep 30 bytes, the email 50.
    EXPECT_EQ(rows[0][1], CutToBytes(c.value.c_str(), 50)) << c.value;
  }
  // starts_with takes the prefix literally, with no LIKE wildcards. Nine of the eleven values are
  // storable, so nine rows are expected; more or fewer means a value acted as SQL.
  EXPECT_EQ(db.Value("SELECT count(*) FROM accounts WHERE starts_with(name, $1)", {prefix}),
            std::to_string(stored));
  // Must come before the Certify below, which writes last_address and would make the row differ
  // from the copy.
  EXPECT_EQ(db.Query("SELECT * FROM accounts WHERE name = $1", {bystander}), before);
  EXPECT_EQ(Certify(bystander.c_str(), "bystanderpw", "127.0.0.1"), "1");
  // Looks at the whole table, since one of the values tries to empty password_hash in all rows.
  EXPECT_EQ(db.Value("SELECT count(*) FROM accounts WHERE password_hash = ''"), "0");
}

// The reset hint through the procedures: kept by register, read by HintOf, and the new
// password set by ResetPW only while the answer hash is the one that was checked.
TEST(AccountProcedures, HintIsKeptAndTheResetNeedsItsAnswerHash) {
  ZENTAK_NEED_POSTGRES(server);
  ASSERT_TRUE(ConnectTo(*server));
  const std::string name = UniqueAccountName("hint");
  // The answer is hashed here, before anything reaches the database; the procedures see
  // answerHash, not the answer.
  CAccountHint hint = CAccountHint::FromRegistration("问题?", "答案", "a@b.cn", "1999-12-31");
  ASSERT_EQ(Register(name.c_str(), "pw", "a@b.cn", "2", "", "", "19991231", "", "", hint), "1");
  CAccountHint read;
  ASSERT_TRUE(HintOf(name.c_str(), read));
  EXPECT_EQ(read.question, "问题?");
  EXPECT_EQ(read.answerHash, hint.answerHash);
  EXPECT_EQ(read.email, "a@b.cn");
  EXPECT_EQ(read.birthDate, "1999-12-31");
  EXPECT_TRUE(read.Matches("A@B.CN", "19991231", "答案"));
  EXPECT_FALSE(HintOf(UniqueAccountName("none").c_str(), read));

  // A hash other than the stored one, then the right hash with an empty password. Both are
  // refused, and the Certify after them shows the old password still holds.
  EXPECT_EQ(ResetPW(name.c_str(), "$y$other", "new"), "0");
  EXPECT_EQ(ResetPW(name.c_str(), hint.answerHash.c_str(), ""), "0");
  EXPECT_EQ(Certify(name.c_str(), "pw", ""), "1");
  EXPECT_EQ(ResetPW(name.c_str(), hint.answerHash.c_str(), "new"), "1");
  EXPECT_EQ(Certify(name.c_str(), "new", ""), "1");
  EXPECT_EQ(Certify(name.c_str(), "pw", ""), "0");

  // Without a question there is nothing to reset with.
  const std::string bare = UniqueAccountName("bare");
  ASSERT_EQ(Register(bare.c_str(), "pw"), "1");
  // HintOf answers true because the account exists; whether a reset is possible is told by
  // HasQuestion. A false answer means an unknown name, as above.
  ASSERT_TRUE(HintOf(bare.c_str(), read));
  EXPECT_FALSE(read.HasQuestion());
  // An empty answer hash must not pass as a match for an account that has no hint.
  EXPECT_EQ(ResetPW(bare.c_str(), "", "new"), "0");
}

// deploy/schema.sql loads again on a database of an older load (no hint columns, the
// nine-value register): the accounts stay, and both the old and the new calls work.
TEST(AccountSchema, LoadsAgainOnAnOlderTableKeepingItsAccounts) {
  // This test drops functions and columns, which would break other tests on a shared database, so
  // it takes a cluster of its own.
  ZENTAK_NEED_OWN_POSTGRES(cluster);
  PgSession db(cluster.Server());
  ASSERT_TRUE(db.Ok()) << db.Error();
  // Takes the loaded schema back to the older form. DROP FUNCTION names the argument types because
  // PostgreSQL tells overloads apart by them.
  for (const char* sql : {
           "DROP FUNCTION \"HintOf\"(text)",
           "DROP FUNCTION \"ResetPW\"(text, text, text)",
           "DROP FUNCTION \"register\"(text, text, text, text, text, text, text, text, text, "
           "text, text, text)",
           "ALTER TABLE accounts DROP COLUMN hint_question, DROP COLUMN hint_answer_hash, "
           "DROP COLUMN hint_birth_date",
           "CREATE FUNCTION \"register\"(p_name text, p_password text, p_email text, p_kind text, "
           "p_real_name text, p_sex text, p_birth_date text, p_card_type text, p_card_number "
           "text) RETURNS integer LANGUAGE sql AS $$ INSERT INTO accounts (name, password_hash, "
           "email) VALUES (p_name, crypt(p_password, gen_salt('bf')), p_email) RETURNING 1 $$",
       }) {
    // A failed statement is seen only in Error, so it is checked after each one; otherwise the
    // load below might run on a schema that was never taken back.
    db.Query(sql);
    ASSERT_EQ(db.Error(), "") << sql;
  }
  ASSERT_EQ(db.Value("SELECT \"register\"('elder', 'pw', 'e@x.cn', '2', '', '', '', '', '')"), "1");

  std::string bindir;
  {
    FILE* p = popen("bash " ZENTAK_SOURCE_DIR "/scripts/postgres-test.sh bindir", "r");
    ASSERT_NE(p, nullptr);
    char line[512] = {0};
    // fgets keeps the line end, which is stripped below. If the script prints nothing, bindir
    // stays empty and the assert after the block stops the test.
    if (std::fgets(line, sizeof line, p)) bindir = line;
    pclose(p);
    while (!bindir.empty() && bindir.back() == '\n') bindir.pop_back();
  }
  ASSERT_FALSE(bindir.empty());
  const PgServer& pg = cluster.Server();
  // Without ON_ERROR_STOP psql goes on after a failed statement and still exits with 0, so the
  // load would seem to work. -X keeps a personal psqlrc out of it.
  std::string load = "PGPASSWORD='" + pg.password + "' '" + bindir +
                     "/psql' -X -q -v ON_ERROR_STOP=1 -h " + pg.host + " -p " +
                     std::to_string(pg.port) + " -U " + pg.user + " -d " + pg.user +
                     " -f " ZENTAK_SOURCE_DIR "/deploy/schema.sql >/dev/null 2>&1";
  // The first round lifts the older table, the second loads over the current one; both must
  // succeed.
  for (int round = 0; round < 2; ++round) ASSERT_EQ(std::system(load.c_str()), 0) << round;

  EXPECT_EQ(db.Value("SELECT \"Certify\"('elder', 'pw', 'x')"), "1") << "the account stayed";
  // In SQL a null on either side of || makes the whole result null, so "1/" also shows that an
  // account without a hint answers an empty question, not null.
  EXPECT_EQ(db.Value("SELECT found::text || '/' || question FROM \"HintOf\"('elder')"), "1/");
  EXPECT_EQ(db.Value("SELECT \"register\"('older', 'pw', '', '2', '', '', '', '', '')"), "1")
      << "the call of an older server";
  // The twelve-value form adds question, answer hash and birth date; the hash is stored as given.
  EXPECT_EQ(db.Value("SELECT \"register\"('newer', 'pw', '', '2', '', '', '', '', '', 'q', "
                     "'$y$h', '2000-01-02')"),
            "1");
  EXPECT_EQ(db.Value("SELECT question || ' ' || birth_date FROM \"HintOf\"('newer')"),
            "q 2000-01-02");
  // elder, older and newer: the two loads neither lost an account nor added one.
  EXPECT_EQ(db.Value("SELECT count(*) FROM accounts"), "3");
}

}  // namespace
