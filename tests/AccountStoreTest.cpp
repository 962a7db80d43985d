#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "accounts/AccountRecord.h"
#include "accounts/AccountStore.h"
#include "foundation/Settings.h"
#include "support/TestServer.h"

namespace {

class AccountStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  time_t before = time(nullptr);
  ASSERT_EQ(store.CreateAccount("alice", "Secret1"), 1);
  EXPECT_EQ(store.CreateAccount("alice", "other"), 0) << "an existing account stays";

  std::vector<std::string> lines = SplitLines(ReadFile(dir_ + "alice"));
  ASSERT_EQ(lines.size(), 2u);
  const std::string& hash = lines[0];
  EXPECT_LE(hash.size(), 79u);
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
  EXPECT_EQ(store.ChangePassword("alice", "bad", ""), 0);
}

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
  WriteFile(dir_ + "carol", hash + "\n1000\n");
  time_t before = time(nullptr);
  ASSERT_EQ(store.VerifyAccount("carol", "pw"), 1);
  std::vector<std::string> lines = SplitLines(ReadFile(dir_ + "carol"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], hash);
  EXPECT_GE(std::atoll(lines[1].c_str()), static_cast<long long>(before));
  // A refused check writes nothing.
  WriteFile(dir_ + "carol", hash + "\n1000\n");
  EXPECT_EQ(store.VerifyAccount("carol", "nope"), 0);
  EXPECT_EQ(ReadFile(dir_ + "carol"), hash + "\n1000\n");
}

TEST_F(AccountStoreTest, PlainLineIsAcceptedThenHashedOnSave) {
  CAccountStore store(dir_.c_str());
  WriteFile(dir_ + "dave", "Plain Pass\r\n12345\r\n");
  EXPECT_EQ(store.VerifyAccount("dave", "plain pass"), 0);
  EXPECT_EQ(ReadFile(dir_ + "dave"), "Plain Pass\r\n12345\r\n") << "untouched after a refusal";

  ASSERT_EQ(store.VerifyAccount("dave", "Plain Pass"), 1);
  std::vector<std::string> lines = SplitLines(ReadFile(dir_ + "dave"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(CAccountRecord::IsHashForm(lines[0])) << lines[0];
  EXPECT_LE(lines[0].size(), 79u);
  EXPECT_NE(lines[1], "12345");
  EXPECT_EQ(store.VerifyAccount("dave", "Plain Pass"), 1) << "the hash holds the same password";
  EXPECT_EQ(store.VerifyAccount("dave", "Plain"), 0);
}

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
  WriteFile(dir_ + "..\\x", "pw\n5\n");
  CAccountStore store(dir_.c_str());
  std::set<std::string> before = DirectoryEntries(dir_);
  std::set<std::string> rootBefore = DirectoryEntries(root_);
  const char* names[] = {"",         "../victim", "..\\x", "a/b",  "/etc/passwd",
                         "c:victim", "..",        "x..y",  "a\\b", "..victim"};
  for (const char* name : names) {
    EXPECT_EQ(store.CreateAccount(name, "pw"), 0) << name;
    EXPECT_EQ(store.VerifyAccount(name, "pw"), 0) << name;
    EXPECT_EQ(store.ChangePassword(name, "pw", "new"), 0) << name;
    EXPECT_EQ(store.IsRegistered(name), 0) << name;
  }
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
  EXPECT_EQ(DirectoryEntries(dir_), std::set<std::string>{"gina"});
}

TEST_F(AccountStoreTest, ProcessStoreFollowsTheSetting) {
  LoadSettingsFromText("[user_database]\ndirectory = " + dir_ + "\n");
  EXPECT_EQ(AccountStore().CreateAccount("hank", "pw"), 1);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ + "hank"));
  EXPECT_EQ(AccountStore().VerifyAccount("hank", "pw"), 1);
  FreeSettings();
  EXPECT_EQ(AccountStore().VerifyAccount("hank", "pw"), 0) << "no directory, no account";
}

TEST_F(AccountStoreTest, ConcurrentUseKeepsEveryFileWhole) {
  CAccountStore setup(dir_.c_str());
  ASSERT_EQ(setup.CreateAccount("shared", "pw"), 1);
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      CAccountStore store(dir_.c_str());  // one store object per operation, one lock
      std::string own = "user" + std::to_string(t);
      if (store.CreateAccount(own.c_str(), "p") != 1) ++failures[t];
      for (int i = 0; i < 3; ++i) {
        if (store.VerifyAccount("shared", "pw") != 1) ++failures[t];
        if (store.VerifyAccount(own.c_str(), "p") != 1) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 6; ++t) EXPECT_EQ(failures[t], 0) << t;
  EXPECT_EQ(SplitLines(ReadFile(dir_ + "shared")).size(), 2u);
  EXPECT_EQ(DirectoryEntries(dir_).size(), 7u);
}

}  // namespace
