// The byte rules for logon names and new room names, and the escaping of echoed text.
#include <gtest/gtest.h>

#include <string>

#include "chat/NameRules.h"
#include "pages/HtmlEscape.h"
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
      // In a choose('…') link inside an attribute a reference is read as its character.
      {"&#39;);alert(1)//", false},
      {"&#54620;", false},
      {"tom&jerry", false},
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
  EXPECT_EQ(ScriptSafeHtmlEscape("<b>'x\"&\\\r\n系统"),
            "&lt;b&gt;&#39;x&quot;&amp;&#92;&#13;&#10;系统");
  EXPECT_EQ(ScriptSafeHtmlEscape(nullptr), "");
}

TEST(LogonName, CharacterReferencesAsBrowsersSendThem) {
  const struct {
    const char* text;
    size_t length;
  } cases[] = {
      {"&#128512;", 9},       // an emoji
      {"&#54620;x", 8},       // Korean, then more text
      {"&#60;", 5},           // '<' shows as the character, never as a tag
      {"&#160;", 6},          // the first character above the controls
      {"&#57344;", 8},        // the first above the surrogates
      {"&#1114111;", 10},     // the last scalar value
      {"&#0000065;", 10},     // seven digits
      {"&#0;", 0},            // controls
      {"&#10;", 0},
      {"&#31;", 0},
      {"&#127;", 0},
      {"&#159;", 0},
      {"&#55296;", 0},        // surrogates
      {"&#57343;", 0},
      {"&#1114112;", 0},      // beyond Unicode
      {"&#12345678;", 0},     // eight digits
      {"&#99999999999;", 0},
      {"&#128512", 0},        // no ';'
      {"&#;", 0},
      {"&#x3c;", 0},          // hexadecimal is not what browsers send
      {"&amp;", 0},
      {"&#", 0},
      {"", 0},
      {"a&#65;", 0},          // only at the start
  };
  for (const auto& c : cases) EXPECT_EQ(CharRefLength(c.text), c.length) << c.text;
}

TEST(LogonName, CleaningKeepsOnlyValidReferencesWhenAsked) {
  const struct {
    const char* typed;
    bool quotes;
    const char* kept;
    const char* cleaned;
  } cases[] = {
      {"a&#128512;b&c", true, "a&#128512;b-c", "a-#128512;b-c"},
      {"&#60;b&#62;<i>", true, "&#60;b&#62;(i)", "-#60;b-#62;(i)"},
      {"&&#65;&#x41;&#0;", true, "-&#65;-#x41;-#0;", "--#65;-#x41;-#0;"},
      {"'&#39;'\"%", true, "-&#39;--$", "--#39;--$"},
      {"'&#39;'", false, "'&#39;'", "'-#39;'"},
      {"&#55296;&#1114112;&#12345678;", true, "-#55296;-#1114112;-#12345678;",
       "-#55296;-#1114112;-#12345678;"},
      {"\x05&#65;\x06", true, "-&#65;-", "--#65;-"},
  };
  for (const auto& c : cases) {
    std::string kept = c.typed, cleaned = c.typed;
    CleanTyped(kept, c.quotes, true);
    CleanTyped(cleaned, c.quotes, false);
    EXPECT_EQ(kept, c.kept) << c.typed;
    EXPECT_EQ(cleaned, c.cleaned) << c.typed;
  }
  EXPECT_EQ(MarkupEscapeKeepingCharRefs("<&#128512;&amp;&#0;>"),
            "&lt;&#128512;&amp;amp;&amp;#0;&gt;");
  EXPECT_EQ(MarkupEscape("&#128512;"), "&amp;#128512;");
}
