// Resetting a forgotten password on the real server, with the account agent inside it,
// against both account stores: the file store and a real PostgreSQL. Registration takes
// a hint question; the two reset steps ask it and check the answers; wrong answers lock
// an account's or an address's reset; steps that wait for their answers hold no page.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "accounts/AccountHint.h"
#include "accounts/AccountStore.h"
#include "support/PageClient.h"
#include "support/Postgres.h"
#include "support/TestServer.h"

using namespace pageclient;

namespace {

using Clock = std::chrono::steady_clock;
using Fields = std::vector<std::pair<std::string, std::string>>;

const char kQuestion[] = "你的小学?";
const char kAnswer[] = "红星小学";

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Form(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + "=" + UrlEncode(value);
  }
  return body;
}

std::string PostFrom(const std::string& source, int port, const std::string& path,
                     const Fields& fields, int timeoutMs = 15000) {
  std::string body = Form(fields);
  return HttpRawFrom(source, port,
                     "POST " + path +
                         " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: "
                         "application/x-www-form-urlencoded\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body,
                     timeoutMs);
}

enum class Store { kFiles, kDatabase };

std::string StoreName(const ::testing::TestParamInfo<Store>& info) {
  return info.param == Store::kFiles ? "FileStore" : "Database";
}

class PasswordReset : public ::testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    std::string ini = "[general]\nusefile = 1\n[user_database]\ndirectory = @RUNDIR@/users/\n";
    if (GetParam() == Store::kDatabase) {
      std::string why;
      const PgServer* pg = SharedPostgres(&why);
      if (pg == nullptr) {
        if (PostgresMaySkip()) GTEST_SKIP() << why;
        FAIL() << why;
      }
      ini = "[general]\nusefile = 0\n[DataSource]\nDatabase = " + pg->Address() +
            "\nUserName = " + pg->user + "\nPassWord = " + pg->password + "\n";
    }
    // The tests register more accounts from one address than the built-in bound allows.
    server_ =
        std::make_unique<TestServer>(ini + "[limits]\nregistrations_per_hour = 0\n" + extraIni_);
  }

  int Port() const { return server_->Port(); }
  std::string Site(const char* file) const { return SiteFileAsSent(*server_, file); }
  // An account name of this test's own (the database is shared by every test process).
  std::string Name(const std::string& prefix) {
    return GetParam() == Store::kDatabase ? UniqueAccountName(prefix) : prefix;
  }

  std::string Register(const std::string& name, const std::string& password,
                       const std::string& question = kQuestion,
                       const std::string& answer = kAnswer) {
    return BodyOf(PostFrom("", Port(), "/register",
                           {{"username", name},
                            {"passwd1", password},
                            {"passwd2", password},
                            {"email", "Me@Example.cn"},
                            {"years", "1990"},
                            {"mon", "5"},
                            {"days", "7"},
                            {"question", question},
                            {"answer", answer}}));
  }
  std::string Step1(const std::string& name, const std::string& source = "") {
    return PostFrom(source, Port(), "/Modify_Second", {{"username", name}});
  }
  std::string Step2(const std::string& name, const std::string& answer, const std::string& password,
                    const std::string& source = "", const std::string& email = "me@EXAMPLE.cn",
                    const std::string& birthday = "1990-05-07") {
    return PostFrom(source, Port(), "/changepass2",
                    {{"username", name},
                     {"email", email},
                     {"birthday", birthday},
                     {"answer", answer},
                     {"password", password}});
  }
  bool LogsOn(const std::string& name, const std::string& password) {
    return Logon(Port(), name, password).find("<frame name=\"roomlist\"") != std::string::npos;
  }
  static bool IsResetDone(const std::string& response) {
    return response.find("修改口令成功，请[<A HREF=\"/logon.html\" >返回</A>]登录</p>") !=
           std::string::npos;
  }

  std::string extraIni_;
  std::unique_ptr<TestServer> server_;
};

TEST_P(PasswordReset, RightAnswersSetTheNewPasswordAndOnlyIt) {
  const std::string name = Name("ann");
  ASSERT_EQ(Register(name, "old-pw"), Site("regok.html"));

  Clock::time_point start = Clock::now();
  std::string second = Step1(name);
  EXPECT_LT(SecondsSince(start), 5.0) << "the agent answers at once";
  EXPECT_NE(second.find("<title>修改口令之二</title>"), std::string::npos) << second;
  EXPECT_NE(second.find("<input type=\"text\" name size=\"12\" value=" + std::string(kQuestion) +
                        "></td>"),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("<input TYPE=\"hidden\" name=\"username\" value=" + name + ">"),
            std::string::npos);

  // E-mail in other letters, the date with other separators.
  EXPECT_TRUE(IsResetDone(Step2(name, kAnswer, "new-pw")));
  EXPECT_TRUE(LogsOn(name, "new-pw"));
  EXPECT_FALSE(LogsOn(name, "old-pw"));
  // The hint stays: the next reset works the same way.
  EXPECT_TRUE(IsResetDone(Step2(name, kAnswer, "third-pw", "", "ME@example.cn", "19900507")));
  EXPECT_TRUE(LogsOn(name, "third-pw"));
  EXPECT_FALSE(LogsOn(name, "new-pw"));
  EXPECT_TRUE(server_->Running());
}

TEST_P(PasswordReset, WrongAnswersUnknownUsersAndAccountsWithoutAQuestionChangeNothing) {
  const std::string name = Name("bo");
  const std::string bare = Name("cy");
  ASSERT_EQ(Register(name, "pw"), Site("regok.html"));
  ASSERT_EQ(Register(bare, "pw", "", ""), Site("regok.html"));

  EXPECT_EQ(BodyOf(Step1(Name("nobody"))), Site("nouser.html"));
  EXPECT_EQ(BodyOf(Step1(bare)), Site("nouser.html")) << "an account without a question";
  EXPECT_EQ(BodyOf(Step1("")), Site("motify_First.html"));

  struct Case {
    const char* why;
    std::string name, answer, password, email, birthday;
  } cases[] = {
      {"wrong answer", name, "蓝星小学", "x", "me@example.cn", "1990-5-7"},
      {"wrong e-mail", name, kAnswer, "x", "you@example.cn", "1990-5-7"},
      {"wrong birth date", name, kAnswer, "x", "me@example.cn", "1990-5-8"},
      {"no new password", name, kAnswer, "", "me@example.cn", "1990-5-7"},
      {"unknown user", Name("nobody"), kAnswer, "x", "me@example.cn", "1990-5-7"},
      {"no question", bare, "", "x", "me@example.cn", "1990-5-7"},
  };
  int address = 30;  // each case from its own address, so none is locked out
  for (const Case& c : cases) {
    std::string source = "127.0.0." + std::to_string(address++);
    EXPECT_EQ(BodyOf(Step2(c.name, c.answer, c.password, source, c.email, c.birthday)),
              Site("wronganswer.html"))
        << c.why;
  }
  EXPECT_TRUE(LogsOn(name, "pw"));
  EXPECT_TRUE(LogsOn(bare, "pw"));
  EXPECT_FALSE(LogsOn(name, "x"));
}

// Five wrong answers for one account within 15 minutes lock its reset for 15 minutes,
// whoever asks; five from one address lock that address for every account. The console
// records each lock-out once.
TEST_P(PasswordReset, WrongAnswersLockAnAccountAndAnAddress) {
  const std::string dee = Name("dee");
  const std::string eve = Name("eve");
  ASSERT_EQ(Register(dee, "pw"), Site("regok.html"));
  ASSERT_EQ(Register(eve, "pw"), Site("regok.html"));
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(BodyOf(Step2(dee, "wrong", "x", "127.0.0." + std::to_string(41 + i))),
              Site("wronganswer.html"));
  // The right answers from a fresh address: locked, unchecked.
  EXPECT_EQ(BodyOf(Step2(dee, kAnswer, "x", "127.0.0.46")), Site("wronganswer.html"));
  EXPECT_EQ(BodyOf(Step2(dee, kAnswer, "x", "127.0.0.47")), Site("wronganswer.html"));
  EXPECT_TRUE(LogsOn(dee, "pw"));
  EXPECT_TRUE(IsResetDone(Step2(eve, kAnswer, "eve-new", "127.0.0.46"))) << "the address is free";

  std::vector<std::string> others;
  for (int i = 0; i < 5; ++i) {
    others.push_back(Name("f" + std::to_string(i)));
    ASSERT_EQ(Register(others.back(), "pw"), Site("regok.html"));
    EXPECT_EQ(BodyOf(Step2(others.back(), "wrong", "x", "127.0.0.51")), Site("wronganswer.html"));
  }
  const std::string gus = Name("gus");
  ASSERT_EQ(Register(gus, "pw"), Site("regok.html"));
  EXPECT_EQ(BodyOf(Step2(gus, kAnswer, "gus-new", "127.0.0.51")), Site("wronganswer.html"));
  EXPECT_TRUE(LogsOn(gus, "pw"));
  EXPECT_TRUE(IsResetDone(Step2(gus, kAnswer, "gus-new", "127.0.0.52")));
  EXPECT_TRUE(LogsOn(gus, "gus-new"));

  std::string console = server_->Console();
  EXPECT_EQ(CountOf(console, "Password reset locked for 15 minutes: account " + dee + "\n"), 1)
      << console;
  EXPECT_EQ(CountOf(console, "Password reset locked for 15 minutes: address 127.0.0.51\n"), 1)
      << console;
  EXPECT_EQ(CountOf(console, "Password reset locked for 15 minutes"), 2) << console;
}

// The lock-out line names the account on its one line: line breaks never reach the
// agent (a record field holds none), and every other control byte is written as %XX,
// so a name can neither start console lines of its own nor send terminal escapes.
TEST_P(PasswordReset, ALockedNameStaysOnItsConsoleLine) {
  for (int i = 0; i < 5; ++i)
    Step2("x\x1b[2J\nsuper manager admin: account created", "wrong", "x",
          "127.0.0.6" + std::to_string(i));
  std::string console = server_->Console();
  EXPECT_EQ(CountOf(console, "\nsuper manager admin"), 0) << console;
  EXPECT_EQ(CountOf(console, "\x1b"), 0) << console;
  EXPECT_EQ(CountOf(console,
                    "Password reset locked for 15 minutes: account "
                    "x%1B[2Jsuper manager admin: account created\n"),
            1)
      << console;
}

// Answers sent at once meet the lock too: with every answer of a burst checked, the
// right one sent just after 29 wrong ones would set the guesser's password.
TEST_P(PasswordReset, ABurstOfAnswersGetsNoMoreChecksThanTheLock) {
  const std::string hal = Name("hal");
  ASSERT_EQ(Register(hal, "pw"), Site("regok.html"));
  auto send = [&](const std::string& answer, const std::string& password) {
    std::string body = Form({{"username", hal},
                             {"email", "me@example.cn"},
                             {"birthday", "1990-5-7"},
                             {"answer", answer},
                             {"password", password}});
    return SendRaw(Port(), "POST /changepass2 HTTP/1.0\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  std::vector<int> guesses;
  for (int i = 0; i < 29; ++i) guesses.push_back(send("wrong" + std::to_string(i), "x"));
  // The right answer goes behind the burst, not among it: once 24 of the guesses have
  // their answers, the server has read all of them (those 24 are answered unchecked),
  // however loaded the machine.
  ASSERT_GE(AnsweredWithin(guesses, 24), 24u);
  std::string last = AnswerOf(send(kAnswer, "guessed"));
  EXPECT_FALSE(IsResetDone(last)) << last;
  for (int fd : guesses) {
    std::string page = BodyOf(AnswerOf(fd));
    EXPECT_TRUE(page == Site("wronganswer.html") || page == Site("busy.html")) << page;
  }
  EXPECT_FALSE(LogsOn(hal, "guessed"));
  EXPECT_TRUE(LogsOn(hal, "pw"));
}

INSTANTIATE_TEST_SUITE_P(BothStores, PasswordReset,
                         ::testing::Values(Store::kFiles, Store::kDatabase), StoreName);

// 30 reset steps wait for their answers, because the hint files of their accounts are on
// storage that does not answer (named pipes nobody writes). Meanwhile a reset of another
// account goes through and pages are answered at once: a waiting step holds no worker.
TEST(PasswordResetWaits, AResetWhileThirtyOtherStepsWait) {
  TestServer server(
      "[general]\nusefile = 1\n[user_database]\ndirectory = @RUNDIR@/users/\n"
      "[accounts]\ncheck_threads = 40\ncheck_queue = 64\n");
  const std::string users = server.Dir() + "/users/";
  CAccountStore store(users.c_str());
  CAccountHint hint =
      CAccountHint::FromRegistration(kQuestion, kAnswer, "me@example.cn", "1990-5-7");
  ASSERT_EQ(store.CreateAccount("hal", "old", hint), 1);
  std::vector<std::string> pipes;
  for (int i = 0; i < 30; ++i) {
    std::string name = "slow" + std::to_string(i);
    ASSERT_EQ(store.CreateAccount(name.c_str(), "pw", hint), 1);
    std::string path = users + name + "..hint";
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    pipes.push_back(path);
  }
  // Lets every reader of the pipes go (they read nothing) and puts empty files in their
  // place. Runs on every way out of the test, so no server thread stays blocked.
  auto release = [&pipes] {
    for (const std::string& path : pipes) {
      int keep = open(path.c_str(), O_RDWR | O_NONBLOCK);  // completes the readers' opens
      std::string empty = path + ".empty";
      FILE* f = std::fopen(empty.c_str(), "w");
      if (f) std::fclose(f);
      std::rename(empty.c_str(), path.c_str());  // later readers find a file
      if (keep >= 0) close(keep);                // the readers see the end
    }
    pipes.clear();
  };
  struct Releaser {
    std::function<void()> run;
    ~Releaser() { run(); }
  } releaser{release};

  struct Waiting {
    std::string response;
    double seconds = 0;
  };
  std::vector<Waiting> waiting(30);
  std::vector<std::thread> threads;
  Clock::time_point start = Clock::now();
  for (int i = 0; i < 30; ++i)
    threads.emplace_back([&, i] {
      Clock::time_point begun = Clock::now();
      waiting[i].response =
          PostFrom("", server.Port(), "/Modify_Second", {{"username", "slow" + std::to_string(i)}});
      waiting[i].seconds = SecondsSince(begun);
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // While they wait: pages, a guest and the whole reset of another account.
  Clock::time_point during = Clock::now();
  EXPECT_EQ(BodyOf(HttpGet(server.Port(), "/logon.html")), SiteFileAsSent(server, "logon.html"));
  EXPECT_NE(FindSessionKey(GuestLogon(server.Port())), "");
  std::string second = PostFrom("", server.Port(), "/Modify_Second", {{"username", "hal"}});
  EXPECT_NE(second.find("value=" + std::string(kQuestion) + "></td>"), std::string::npos) << second;
  std::string done = PostFrom("", server.Port(), "/changepass2",
                              {{"username", "hal"},
                               {"email", "me@example.cn"},
                               {"birthday", "1990/5/7"},
                               {"answer", kAnswer},
                               {"password", "new"}});
  EXPECT_NE(done.find("修改口令成功"), std::string::npos) << done;
  EXPECT_LT(SecondsSince(during), 3.0) << "pages and the reset took that long";
  EXPECT_TRUE(Logon(server.Port(), "hal", "new").find("<frame name=\"roomlist\"") !=
              std::string::npos);
  double heldFor = SecondsSince(start);

  release();
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 30; ++i) {
    // They did wait (until the storage answered, with nothing) and then got their page.
    EXPECT_EQ(BodyOf(waiting[i].response), SiteFileAsSent(server, "nouser.html")) << i;
    EXPECT_GE(waiting[i].seconds, heldFor - 0.5) << i;
  }
  EXPECT_TRUE(server.Running());
}

}  // namespace
