// The account store of a cycle: chosen once from [general] usefile by the load steps,
// the database's again once the cycle is freed.
#include <gtest/gtest.h>

#include <string>

#include "accounts/AccountBackend.h"
#include "accounts/Accounts.h"
#include "accounts/DatabaseAccounts.h"
#include "accounts/FileAccounts.h"
#include "support/TestWorld.h"

TEST(AccountBackend, EachCycleUsesTheStoreItsSettingsName) {
  struct Case {
    const char* usefile;
    bool files;
  } cases[] = {{"1", true}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.usefile);
    {
      TestWorld world(std::string("[general]\nusefile = ") + c.usefile + "\n");
      std::shared_ptr<CAccountBackend> backend = CurrentAccountBackend();
      EXPECT_EQ(dynamic_cast<CFileAccounts*>(backend.get()) != nullptr, c.files);
      EXPECT_EQ(dynamic_cast<CDatabaseAccounts*>(backend.get()) != nullptr, !c.files);
      // No database runs here (and none is asked: a failed connect would leave the
      // process in an outage): the file store answers, the database does not.
      EXPECT_EQ(AccountStoreAnswers(), c.files);
      if (c.files) {
        EXPECT_TRUE(CreateAccount("ann", "secret"));
        EXPECT_TRUE(AccountExists("ann"));
        EXPECT_TRUE(AccountAccepts("ann", "secret", "127.0.0.1"));
        EXPECT_FALSE(world.Read("users/ann").empty());
      }
    }
    EXPECT_NE(dynamic_cast<CDatabaseAccounts*>(CurrentAccountBackend().get()), nullptr);
  }
}
