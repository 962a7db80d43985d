// The user list's index by session key must agree with the list itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "chat/PasswordList.h"
#include "foundation/Settings.h"

namespace {
UserRef User(const char* name, const char* key, const char* node = "n1") {
  auto u = std::make_shared<CUserSession>(name, "", "0", "red", "pRoomName", node, key, 0,
                                          "127.0.0.1");
  u->SetRemovalMode(1);  // no announcements when these records go
  return u;
}
}  // namespace

TEST(UserListIndex, LookupsByKeyFollowAddsAndRemovals) {
  LoadSettingsFromText("[general]\nnodeid = n1\n");
  CPasswordList list;
  list.Append(User("a", "k1"));
  list.Append(User("b", "k2"));
  list.Append(User("c", "k1", "n2"));  // same key on another node
  list.Append(User("d", "k1"));         // same key and node: the earlier one wins

  EXPECT_EQ(list.FindUserSession("k1", "n1")->GetName(), "a");
  EXPECT_EQ(list.FindUserSession("k1", "n2")->GetName(), "c");
  EXPECT_EQ(list.FindByKey("k1")->GetName(), "a");
  EXPECT_EQ(list.FindUserSession("k3", "n1"), nullptr);

  list.RemoveUser("k1", "n1");  // removes a and d
  EXPECT_EQ(list.FindUserSession("k1", "n1"), nullptr);
  EXPECT_EQ(list.FindByKey("k1")->GetName(), "c");
  EXPECT_EQ(list.Count(), 2);

  list.RemoveByKey("k1");
  EXPECT_EQ(list.FindByKey("k1"), nullptr);
  list.Append(User("e", "k1"));
  EXPECT_EQ(list.FindUserSession("k1", "n1")->GetName(), "e");
  list.RemoveAll();
  EXPECT_EQ(list.FindUserSession("k2", "n1"), nullptr);
  FreeSettings();
}
