/*
 * Drives CAccountStore on real files in a temporary directory and reads them back, so that both
 * the answers and what lies on disk are checked. An account is a file named after the user,
 * holding a password line and a time stamp; a reset hint lies beside it in a second file. A
 * successful check writes too, since it renews the stamp, so checks and password changes compete
 * for the same file, which the threaded tests exercise. The AccountHint tests need no directory
 * and work on the hint's values and text alone. The last test takes the staged file by itself.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountHint.h"
#include "accounts/AccountRecord.h"
#include "accounts/AccountStore.h"
#include "foundation/Settings.h"
#include "support/TestServer.h"

namespace {

// Gives each test a new tree. The account directory lies one level below root_, so a name that
// climbs out with ../ lands in root_, where a test can see it and TearDown still removes it.
class AccountStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zentak-accounts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/users/";
    std::filesystem::create_directory(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_;
  std::string dir_;  // ends with '/', as the setting does
};

TEST_F(AccountStoreTest, CreateVerifyAndChange) {
  CAccountStore store(dir_.c_str());
  // Taken before the account is made, so the stored stamp can't be smaller, even within the same
  // second.
  time_t before = time(nullptr);
  ASSERT_EQ(store.CreateAccount("alice", "Secret1"), 1);
  EXPECT_EQ(store.CreateAccount("alice", "other"), 0) << "an existing account stays";

  std::vector<std::string> lines = SplitLines(ReadFile(dir_ + "alice"));
  ASSERT_EQ(lines.size(), 2u);
  const std::string& hash = lines[0];
  EXPECT_LE(hash.size(), 79u);
  // rfind with position 0 tests the start of the string. Either crypt scheme is accepted, as which
  // one is used may depend on the system's library.
  EXPECT_TRUE(hash.rfind("$y$", 0) == 0 || hash.rfind("$2b$", 0) == 0) << hash;
  EXPECT_EQ(hash.find("Secret1"), std::string::npos);
  EXPECT_GE(std::atoll(lines[1].c_str()), static_cast<long long>(before));

  EXPECT_EQ(store.IsRegistered("alice"), 1);
  EXPECT_EQ(store.IsRegistered("bob"), 0);
  EXPECT_EQ(store.VerifyAccount("alice", "Secret1"), 1);
  EXPECT_EQ(store.VerifyAccount("alice", "secret1"), 0) << "case matters";
  EXPECT_EQ(store.VerifyAccount("alice", ""), 0);
  EXPECT_EQ(store.VerifyAccount("bob", "Secret1"), 0);

  EXPECT_EQ(store.ChangePassword("alice", "wrong", "New2"), 0);
  EXPECT_EQ(store.VerifyAccount("alice", "Secret1"), 1) << "a refused change keeps the old";
  EXPECT_EQ(store.ChangePassword("alice", "Secret1", "New2"), 1);
  EXPECT_EQ(store.VerifyAccount("alice", "Secret1"), 0);
  EXPECT_EQ(store.VerifyAccount("alice", "New2"), 1);
  // An empty new password only verifies.
  EXPECT_EQ(store.ChangePassword("alice", "New2", ""), 1);
  EXPECT_EQ(store.VerifyAccount("alice", "New2"), 1);
  // The empty new password does not skip the check: with a wrong old password the answer is still
  // 0.
  EXPECT_EQ(store.ChangePassword("alice", "bad", ""), 0);
}

// As a result, a password can't be checked by hashing it afresh and comparing; the check needs the
// salt kept in the stored hash.
TEST_F(AccountStoreTest, EachHashHasItsOwnSalt) {
  std::string a = CAccountRecord::HashPassword("same");
  std::string b = CAccountRecord::HashPassword("same");
  ASSERT_FALSE(a.empty());
  EXPECT_NE(a, b) << "each hash has its own salt";
}

TEST_F(AccountStoreTest, VerifyRewritesTheStamp) {
  CAccountStore store(dir_.c_str());
  ASSERT_EQ(store.CreateAccount("carol", "pw"), 1);
  std::string hash = SplitLines(ReadFile(dir_ + "carol"))[0];
  // An old stamp is planted because one written moments ago could equal the renewed one, and the
  // rewrite would not show.
  WriteFile(dir_ + "carol", hash + "\n1000\n");
  time_t before = time(nullptr);
  ASSERT_EQ(store.VerifyAccount("carol", "pw"), 1);
  std::vector<std::string> lines = SplitLines(ReadFile(dir_ + "carol"));
  ASSERT_EQ(lines.size(), 2u);
  // With a line that is already a hash, the check renews the stamp and leaves the hash as it is,
  // without a new salt.
  EXPECT_EQ(lines[0], hash);
  EXPECT_GE(std::atoll(lines[1].c_str()), static_cast<long long>(before));
  // A refused check writes nothing.
  WriteFile(dir_ + "carol", hash + "\n1000\n");
  EXPECT_EQ(store.VerifyAccount("carol", "nope"), 0);
  EXPECT_EQ(ReadFile(dir_ + "carol"), hash + "\n1000\n");
}

TEST_F(AccountStoreTest, PlainLineIsAcceptedThenHashedOnSave) {
  CAccountStore store(dir_.c_str());
  // A password in plain text with Windows line ends. The \r must not count as part of the
  // password, while the space inside it must.
  WriteFile(dir_ + "dave", "Plain Pass\r\n12345\r\n");
  EXPECT_EQ(store.VerifyAccount("dave", "plain pass"), 0);
  EXPECT_EQ(ReadFile(dir_ + "dave"), "Plain Pass\r\n12345\r\n") << "untouched after a refusal";

  // The first successful check saves the file, and that save turns the plain line into a hash and
  // replaces the stamp.
  ASSERT_EQ(store.VerifyAccount("dave", "Plain Pass"), 1);
  std::vector<std::string> lines = SplitLines(ReadFile(dir_ + "dave"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(CAccountRecord::IsHashForm(lines[0])) << lines[0];
  EXPECT_LE(lines[0].size(), 79u);
  EXPECT_NE(lines[1], "12345");
  EXPECT_EQ(store.VerifyAccount("dave", "Plain Pass"), 1) << "the hash holds the same password";
  // The whole line is the password; its first word alone is refused.
  EXPECT_EQ(store.VerifyAccount("dave", "Plain"), 0);
}

// The stamp decides whether a file is an account: with 0 or no second line, even the right
// password is refused.
TEST_F(AccountStoreTest, FilesWithoutStampAreNoAccount) {
  CAccountStore store(dir_.c_str());
  WriteFile(dir_ + "zero", "pw\n0\n");
  WriteFile(dir_ + "short", "pw\n");
  for (const char* name : {"zero", "short"}) {
    EXPECT_EQ(store.VerifyAccount(name, "pw"), 0) << name;
    EXPECT_EQ(store.IsRegistered(name), 0) << name;
  }
  // Creation overwrites such a file.
  ASSERT_EQ(store.CreateAccount("zero", "fresh"), 1);
  EXPECT_EQ(store.VerifyAccount("zero", "fresh"), 1);
  EXPECT_EQ(store.VerifyAccount("zero", "pw"), 0);
}

TEST_F(AccountStoreTest, RefusedNamesTouchNoFile) {
  // A file outside the account directory that a refused name would reach.
  WriteFile(root_ + "/victim", "pw\n5\n");
  // On Linux a backslash is an ordinary character, so this is a plain file in the account
  // directory. It has a password and a stamp, as the victim has, so a store that followed the name
  // would answer 1.
  WriteFile(dir_ + "..\\x", "pw\n5\n");
  CAccountStore store(dir_.c_str());
  std::set<std::string> before = DirectoryEntries(dir_);
  std::set<std::string> rootBefore = DirectoryEntries(root_);
  // Separators, drive letters and any two dots in a row are refused, even in x..y, which leads
  // nowhere. That rule also keeps user names apart from the hint files, whose names contain two
  // dots.
  const char* names[] = {"",         "../victim", "..\\x", "a/b",  "/etc/passwd",
                         "c:victim", "..",        "x..y",  "a\\b", "..victim"};
  for (const char* name : names) {
    EXPECT_EQ(store.CreateAccount(name, "pw"), 0) << name;
    EXPECT_EQ(store.VerifyAccount(name, "pw"), 0) << name;
    EXPECT_EQ(store.ChangePassword(name, "pw", "new"), 0) << name;
    EXPECT_EQ(store.IsRegistered(name), 0) << name;
  }
  // The answers alone would not show a stray file, so both directory listings and the victim's
  // content are compared with what was there before.
  EXPECT_EQ(DirectoryEntries(dir_), before);
  EXPECT_EQ(DirectoryEntries(root_), rootBefore);
  EXPECT_EQ(ReadFile(root_ + "/victim"), "pw\n5\n");
}

TEST_F(AccountStoreTest, EmptyPasswordCreatesNothing) {
  CAccountStore store(dir_.c_str());
  EXPECT_EQ(store.CreateAccount("erin", ""), 0);
  EXPECT_EQ(store.IsRegistered("erin"), 0);
}

TEST_F(AccountStoreTest, MissingDirectoryIsCreatedByTheFirstSave) {
  // A path that SetUp did not create, unlike dir_.
  std::string dir = root_ + "/fresh/";
  CAccountStore store(dir.c_str());
  ASSERT_EQ(store.CreateAccount("frank", "pw"), 1);
  EXPECT_EQ(store.VerifyAccount("frank", "pw"), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir + "frank"));
}

TEST_F(AccountStoreTest, SavesLeaveNoTemporaryFiles) {
  CAccountStore store(dir_.c_str());
  ASSERT_EQ(store.CreateAccount("gina", "pw"), 1);
  ASSERT_EQ(store.VerifyAccount("gina", "pw"), 1);
  ASSERT_EQ(store.ChangePassword("gina", "pw", "pw2"), 1);
  // Creating, checking and changing have each saved the file once, and a staged copy left by any
  // of them would appear as a second entry.
  EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"gina"});
}

TEST_F(AccountStoreTest, ProcessStoreFollowsTheSetting) {
  LoadSettingsFromText("[user_database]\ndirectory = " + dir_ + "\n");
  EXPECT_EQ(AccountStore().CreateAccount("hank", "pw"), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "hank"));
  EXPECT_EQ(AccountStore().VerifyAccount("hank", "pw"), 1);
  // The same call now fails, so the directory is not fixed at first use but follows the setting as
  // it stands.
  FreeSettings();
  EXPECT_EQ(AccountStore().VerifyAccount("hank", "pw"), 0) << "no directory, no account";
}

TEST_F(AccountStoreTest, ConcurrentUseKeepsEveryFileWhole) {
  CAccountStore setup(dir_.c_str());
  ASSERT_EQ(setup.CreateAccount("shared", "pw"), 1);
  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the expectations run on the
  // main thread after the joins.
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      CAccountStore store(dir_.c_str());  // one store object per operation, one lock
      std::string own = "user" + std::to_string(t);
      if (store.CreateAccount(own.c_str(), "p") != 1) ++failures[t];
      for (int i = 0; i < 3; ++i) {
        // A check rewrites the stamp, so all six threads keep saving this one file; a save that
        // met another must still answer 1.
        if (store.VerifyAccount("shared", "pw") != 1) ++failures[t];
        if (store.VerifyAccount(own.c_str(), "p") != 1) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(SplitLines(ReadFile(dir_ + "shared")).size(), 2u);
  // Six own accounts and the shared one; an eighth entry would be a temporary file left behind.
  EXPECT_EQ(DirectoryEntries(dir_).size(), 7u);
}

// A check that ran while the password changed must not put the old password back when
// it saves its stamp (each save is put in place only if the file is still as read).
TEST_F(AccountStoreTest, ChecksDuringAChangeNeverUndoIt) {
  CAccountStore store(dir_.c_str());
  for (int round = 0; round < 5; ++round) {
    // Each round starts from the password the last one set: pw0 to pw1, then pw1 to pw2, so the
    // account is made in round 0 alone.
    std::string before = "pw" + std::to_string(round);
    std::string after = "pw" + std::to_string(round + 1);
    if (round == 0) {
      ASSERT_EQ(store.CreateAccount("busy", before.c_str()), 1);
    }
    // Atomic because the checkers read it while the main thread clears it. Their answers are
    // ignored, as they turn from 1 to 0 when the change lands.
    std::atomic<bool> changing{true};
    std::vector<std::thread> checkers;
    for (int t = 0; t < 4; ++t)
      checkers.emplace_back([&] {
        while (changing) store.VerifyAccount("busy", before.c_str());
      });
    // Lets the checkers get going, so that the change falls among running checks. The second sleep
    // leaves time for a check begun before the change to try its save.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(store.ChangePassword("busy", before.c_str(), after.c_str()), 1) << round;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    changing = false;
    // The joins come before the final checks, so no late save can follow them.
    for (auto& th : checkers) th.join();
    EXPECT_EQ(store.VerifyAccount("busy", after.c_str()), 1) << round;
    EXPECT_EQ(store.VerifyAccount("busy", before.c_str()), 0) << round;
  }
  EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"busy"});
}

// ---- The reset hint beside the account ---------------------------------------------------

CAccountHint Hint(const char* question, const char* answer, const char* email = "Me@Example.cn",
                  const char* years = "1990", const char* months = "5", const char* days = "7") {
  // Gives 1990-5-7 by default, without padding. With all three parts empty it gives --, which
  // counts as no date.
  std::string date = std::string(years) + "-" + months + "-" + days;
  return CAccountHint::FromRegistration(question, answer, email, date.c_str());
}

// Three groups of digits are read as year, month and day whatever stands between them, and eight
// digits in a row as 4, 2 and 2. An empty result means no date: 199057 has no separators to split
// it, 1990-5 lacks a day, and 005 is too long for a month.
TEST(AccountHint, DatesMatchWhateverTheSeparators) {
  struct Case {
    const char* text;
    const char* normal;
  } cases[] = {
      {"1990-5-7", "1990-05-07"},
      {"1990-05-07", "1990-05-07"},
      {"19900507", "1990-05-07"},
      {"1990/5/7", "1990-05-07"},
      {"1990年5月7日", "1990-05-07"},
      {" 1990 . 05 . 7 ", "1990-05-07"},
      {"1990-13-7", ""},
      {"1990-5-32", ""},
      {"1990-5", ""},
      {"199057", ""},
      {"1990-5-7-1", ""},
      {"", ""},
      {"abc", ""},
      {"1990-005-07", ""},
      {"123456789", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CAccountHint::NormalDate(c.text), c.normal) << c.text;
}

// The email matches in any case and the date in any form, but the answer must be exact, since it
// is compared through its hash: 红星 does not pass for 红星小学.
TEST(AccountHint, MatchesEmailIgnoringCaseDateAndAnswerThroughItsHash) {
  CAccountHint hint = Hint("你的小学?", "红星小学");
  ASSERT_TRUE(hint.HasQuestion());
  EXPECT_EQ(hint.answerHash.find("红星"), std::string::npos);
  EXPECT_TRUE(CAccountRecord::IsHashForm(hint.answerHash)) << hint.answerHash;
  EXPECT_EQ(hint.birthDate, "1990-05-07");
  struct Case {
    const char* email;
    const char* birth;
    const char* answer;
    bool matches;
  } cases[] = {
      {"me@example.cn", "1990-5-7", "红星小学", true},
      {"ME@EXAMPLE.CN", "19900507", "红星小学", true},
      {"me@example.cn", "1990/05/07", "红星小学", true},
      {"you@example.cn", "1990-5-7", "红星小学", false},
      {"me@example.cn", "1990-5-8", "红星小学", false},
      {"me@example.cn", "", "红星小学", false},
      {"me@example.cn", "1990-5-7", "红星", false},
      {"me@example.cn", "1990-5-7", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hint.Matches(c.email, c.birth, c.answer), c.matches) << c.email << " " << c.birth;
  // Left out at registration, left out at the reset.
  CAccountHint bare = Hint("q", "a", "", "", "", "");
  // An empty value matches one that was left out, so the answer alone decides here. A date given
  // where none was registered is refused, as the next line shows.
  EXPECT_TRUE(bare.Matches("", "", "a"));
  EXPECT_FALSE(bare.Matches("", "1990-5-7", "a"));
  // No hint without both question and answer.
  EXPECT_FALSE(Hint("", "a").HasQuestion());
  EXPECT_FALSE(Hint("q", "").HasQuestion());
  // A hint without a question matches nothing, even when email and date are empty on both sides.
  EXPECT_FALSE(CAccountHint().Matches("", "", "a"));
}

TEST(AccountHint, SideFileTextRoundTripsAndStaysOneLineAValue) {
  // The file holds one value a line, so a line break inside a question or email would begin a line
  // of its own. Each break becomes a space before the text is written.
  CAccountHint hint = Hint("line\none\rtwo", "a", "e\nmail");
  CAccountHint read;
  ASSERT_TRUE(read.ParseFileText(hint.FileText()));
  EXPECT_EQ(read.question, "line one two");
  EXPECT_EQ(read.email, "e mail");
  EXPECT_EQ(read.answerHash, hint.answerHash);
  EXPECT_EQ(read.birthDate, "1990-05-07");
  // A question is kept to 48 bytes, never cut inside a character.
  CAccountHint longer = Hint(std::string(47, 'q').append("问题").c_str(), "a");
  // The 47 letters leave one byte to the limit, too little for the next character, so it is
  // dropped whole and 47 bytes remain.
  EXPECT_EQ(longer.question, std::string(47, 'q'));
  // A hint whose answer is no hash is no hint.
  EXPECT_FALSE(read.ParseFileText("question=q\nanswer=plain\n"));
}

TEST_F(AccountStoreTest, HintLivesBesideTheTwoLineAccountFile) {
  CAccountStore store(dir_.c_str());
  ASSERT_EQ(store.CreateAccount("ann", "pw", Hint("你的小学?", "红星小学")), 1);
  EXPECT_EQ(SplitLines(ReadFile(dir_ + "ann")).size(), 2u) << "the account file keeps its form";
  // No user can own this name, because the store refuses names with two dots in a row. The check
  // of ann..hint below relies on that.
  const std::string side = ReadFile(dir_ + "ann..hint");
  EXPECT_NE(side.find("question=你的小学?\n"), std::string::npos) << side;
  EXPECT_EQ(side.find("红星"), std::string::npos) << "the answer only as a hash";
  EXPECT_EQ(store.VerifyAccount("ann", "pw"), 1);
  EXPECT_EQ(store.VerifyAccount("ann..hint", "红星小学"), 0) << "a side file is no account";
  EXPECT_EQ(store.HintQuestion("ann"), "你的小学?");
  // An unknown name gives the same empty question as an account without one, so the answer does
  // not tell the two apart.
  EXPECT_EQ(store.HintQuestion("nobody"), "");

  ASSERT_EQ(store.CreateAccount("bo", "pw"), 1);
  EXPECT_EQ(store.HintQuestion("bo"), "") << "an account without a question";
  EXPECT_FALSE(FileExists(dir_ + "bo..hint"));
  // Email and date are as empty as the account's own, yet without a question the reset is refused.
  EXPECT_EQ(store.ResetPassword("bo", "", "", "x", "new"), 0);
  EXPECT_EQ(store.VerifyAccount("bo", "pw"), 1);

  // A hint whose account is gone is no hint: a later account of that name starts fresh.
  WriteFile(dir_ + "cy..hint", Hint("q", "a").FileText());
  EXPECT_EQ(store.HintQuestion("cy"), "");
  ASSERT_EQ(store.CreateAccount("cy", "pw"), 1);
  EXPECT_EQ(store.HintQuestion("cy"), "");
  // Creating the account removes the old side file. If it stayed, whoever knew the old answer
  // could reset the new account's password.
  EXPECT_FALSE(FileExists(dir_ + "cy..hint"));
}

TEST_F(AccountStoreTest, ResetSetsTheNewPasswordOnlyWhenEverythingMatches) {
  CAccountStore store(dir_.c_str());
  ASSERT_EQ(store.CreateAccount("dee", "old", Hint("q?", "answer")), 1);
  // Each row spoils one thing: email, date, the case of the answer, the new password, then the
  // name twice. A check left out would therefore let its row through.
  struct Case {
    const char* name;
    const char* email;
    const char* birth;
    const char* answer;
    const char* password;
  } refused[] = {
      {"dee", "other@example.cn", "1990-5-7", "answer", "new"},
      {"dee", "me@example.cn", "1990-5-6", "answer", "new"},
      {"dee", "me@example.cn", "1990-5-7", "Answer", "new"},
      {"dee", "me@example.cn", "1990-5-7", "answer", ""},
      {"nobody", "me@example.cn", "1990-5-7", "answer", "new"},
      {"../dee", "me@example.cn", "1990-5-7", "answer", "new"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(store.ResetPassword(c.name, c.email, c.birth, c.answer, c.password), 0)
        << c.name << " " << c.email << " " << c.birth << " " << c.answer;
    // Checked after each refusal, so a row that changed the password is named at once and not
    // hidden by the rows after it.
    EXPECT_EQ(store.VerifyAccount("dee", "old"), 1);
  }
  // The email differs in case and the date in form from what was registered, and both must still
  // match.
  EXPECT_EQ(store.ResetPassword("dee", "ME@example.cn", "19900507", "answer", "new"), 1);
  EXPECT_EQ(store.VerifyAccount("dee", "new"), 1);
  EXPECT_EQ(store.VerifyAccount("dee", "old"), 0);
  EXPECT_EQ(store.HintQuestion("dee"), "q?") << "the hint stays for the next time";
  EXPECT_EQ(DirectoryEntries(dir_), (std::set<std::string>{"dee", "dee..hint"}));
}

}  // namespace

// Creating puts the account file in place only where none is: another process that made
// the name since the last look keeps its file, and the loser's staged copy is not lost
// in place of it.
TEST_F(AccountStoreTest, ANewFileNeverReplacesOneThatAppeared) {
  const std::string path = dir_ + "boss";
  // Stage writes the text to a copy beside the path and leaves the path itself untouched;
  // CommitNew then puts that copy in place.
  CStagedFile mine;
  ASSERT_TRUE(mine.Stage(path, "mine\n1\n"));
  WriteFile(path, "theirs\n1\n");  // made by another server meanwhile
  EXPECT_FALSE(mine.CommitNew());
  EXPECT_EQ(ReadFile(path), "theirs\n1\n");
  // With the other file gone, the same staged copy can be committed without staging it again.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_TRUE(mine.CommitNew()) << "still staged after the refusal";
  EXPECT_EQ(ReadFile(path), "mine\n1\n");
  // Counts what is left in the directory: the account file and no second name for the staged copy.
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) files += entry.exists();
  EXPECT_EQ(files, 1) << "the staged copy is gone once in place";
}
