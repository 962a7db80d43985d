// The logon rules in-process: each refusal, and that a refused logon links nothing.
#include <gtest/gtest.h>

#include <string>

#include "chat/Cycle.h"
#include "chat/LogonAdmission.h"
#include "chat/ModerationLists.h"
#include "chat/PasswordList.h"
#include "foundation/NamedLock.h"
#include "support/TestWorld.h"

namespace {
// Unless a case passes its own address, all requests share one, which matters for the bound per
// address. A guest is asked for with an empty password and "yes" in from.
CLogonRequest Request(const std::string& name, const char* password, const char* from = "",
                      const std::string& address = "10.0.0.1") {
  CLogonRequest r;
  r.name = name;
  r.password = password;
  r.from = from;
  r.address = address;
  r.node = TestWorld::kNode;
  return r;
}
}  // namespace

TEST(LogonAdmission, EachRuleRefusesAndLinksNothing) {
  const struct {
    const char* what;
    CLogonRequest request;
    LogonRefusal refusal;
  } cases[] = {
      {"no name", Request("", "pw"), LogonRefusal::kBadName},
      {"markup in the name", Request("<b>x", "pw"), LogonRefusal::kBadName},
      {"21 bytes", Request("abcdefghijklmnopqrstu", "pw"), LogonRefusal::kBadName},
      {"banned address", Request("ann", "pw", "", "10.9.9.9"), LogonRefusal::kBanned},
      {"banned address, guest", Request("", "", "yes", "10.9.9.9"), LogonRefusal::kBanned},
      {"kicked name", Request("kim", "pw"), LogonRefusal::kKicked},
      {"ban before kick", Request("kim", "pw", "", "10.9.9.9"), LogonRefusal::kBanned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new world for each case, so that the count of 0 below speaks of this request alone.
    TestWorld world;
    {
      // Both lists are filled under the KickBan lock, and the block ends before AdmitLogon so that
      // this thread no longer holds it. Every case meets the same two entries; kim from the banned
      // address matches both and must come out as kBanned.
      CLockGuard held(NamedLock(LockId::KickBan));
      ASSERT_TRUE(held);
      BanList()->Add("10.9.9.9");
      KickList()->Add("kim");
    }
    CLogonAdmission a = AdmitLogon(c.request);
    EXPECT_EQ(a.refusal, c.refusal);
    EXPECT_EQ(a.user, nullptr);
    EXPECT_EQ(LogonList()->Count(), 0);
  }
}

TEST(LogonAdmission, AnAdmittedLogonIsLinkedWithAFreshKey) {
  TestWorld world;
  CLogonAdmission ann = AdmitLogon(Request("ann", "pw"));
  ASSERT_EQ(ann.refusal, LogonRefusal::kNone);
  // Stops the test here, since the lines below dereference the user.
  ASSERT_NE(ann.user, nullptr);
  EXPECT_FALSE(ann.guest);
  EXPECT_EQ(ann.user->GetName(), "ann");
  EXPECT_TRUE(ann.user->InNoRoom());
  EXPECT_EQ(ann.user->Address(), "10.0.0.1");
  // A name without a password and "from=yes" is a guest, numbered.
  CLogonAdmission guest = AdmitLogon(Request("ann", "", "yes"));
  ASSERT_EQ(guest.refusal, LogonRefusal::kNone);
  EXPECT_TRUE(guest.guest);
  EXPECT_EQ(guest.name.rfind("GUEST", 0), 0u);
  // Both requests typed the name ann, so the keys can't rest on the typed name alone.
  EXPECT_NE(guest.user->GetKey(), ann.user->GetKey());
  EXPECT_EQ(LogonList()->FindByKey(guest.user->GetKey().c_str()), guest.user);
  EXPECT_EQ(LogonList()->Count(), 2);
}

TEST(LogonAdmission, TheSessionBoundsRefuseBeforeAnythingIsMade) {
  // Traced: the first guest makes 1, the second from his address is refused, a guest from another
  // address makes 2, and ann makes 3 although her address already has its one guest. bob would be
  // the fourth and meets max_sessions.
  TestWorld world("[general]\nmax_sessions = 3\nsessions_per_address = 1\n");
  EXPECT_EQ(AdmitLogon(Request("", "", "yes")).refusal, LogonRefusal::kNone);
  // A second guest from the address is one too many; a registered name is not counted.
  EXPECT_EQ(AdmitLogon(Request("", "", "yes")).refusal, LogonRefusal::kFull);
  EXPECT_EQ(AdmitLogon(Request("", "", "yes", "10.0.0.2")).refusal, LogonRefusal::kNone);
  EXPECT_EQ(AdmitLogon(Request("ann", "pw")).refusal, LogonRefusal::kNone);
  EXPECT_EQ(AdmitLogon(Request("bob", "pw")).refusal, LogonRefusal::kFull);  // 3 on the node
  // Five requests, three sessions: the two refused ones left nothing linked.
  EXPECT_EQ(LogonList()->Count(), 3);
}
