// The byte rules for logon names and new room names, and the escaping of echoed text.
#include <gtest/gtest.h>

#include <string>

#include "chat/NameRules.h"
#include "pages/PageText.h"

TEST(LogonName, AcceptedAndRefusedNames) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"alice", true},
      {"大家好", true},  // GB2312 bytes A1..FE pass
      {"GUEST1000", true},
      {std::string(20, 'a'), true},
      {std::string(21, 'a'), false},
      {"", false},
      {"a b", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\x80", false},
      {"a\xff", false},
      {"a:b", false},
      {"<b", false},
      {"b>", false},
      {"o'neil", false},
      {"say\"hi", false},
      {"back\\slash", false},
      {"x\nmallory", false},  // a line feed would forge a line of managerlist.txt
      {"x\rb", false},
      {"x\x0c"
       "b",
       false},  // form feed: whitespace that ends an unquoted attribute
      {"x\x01", false},
      {"x\x1f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAcceptableUserName(c.name.c_str()), c.accepted) << c.name;
  EXPECT_FALSE(IsAcceptableUserName(nullptr));
}

TEST(LogonName, RoomNamesRefuseEveryByteOfTheJoinCommand) {
  for (char c : std::string(" \t\r\n\x01\x1f:<>=;#%&\x05\x06/\\*?\"|'")) {
    std::string name = std::string("room") + c + "x";
    EXPECT_FALSE(HasNoRefusedRoomByte(name.c_str())) << int(c);
  }
  EXPECT_TRUE(HasNoRefusedRoomByte("新房-1_a.b"));
}

TEST(LogonName, EscapedTextCannotLeaveMarkupOrAScriptString) {
  EXPECT_EQ(pagetext::HtmlEscape("<b>'x\"&\\\r\n系统"),
            "&lt;b&gt;&#39;x&quot;&amp;&#92;&#13;&#10;系统");
  EXPECT_EQ(pagetext::HtmlEscape(nullptr), "");
}
